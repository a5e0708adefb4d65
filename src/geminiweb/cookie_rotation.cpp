#include "geminiweb/cookie_rotation.h"

#include <fmt/format.h>
#include <boost/json.hpp>

#include "cdp/page/document_only.h"
#include "cdp/page/page.h"

namespace geminiweb {

namespace {

constexpr std::string_view kTimestampCookie = "__Secure-1PSIDTS";

// Closing the extra page is answered at once by a browser that is still
// there, whatever is left of the rotation's own deadline.
constexpr std::chrono::seconds kCloseTimeout{5};

std::string timestampOf(const std::vector<Cookie>& cookies) {
  for (const Cookie& c : cookies) {
    if (c.Name == kTimestampCookie) return c.Value;
  }
  return "";
}

// The fetch, evaluated on the accounts page: the HTTP status of Google's
// answer, or 0 when none came.
std::string rotateScript() {
  namespace json = boost::json;
  return fmt::format(
      "fetch({}, {{method: 'POST', credentials: 'same-origin', "
      "headers: {{'Content-Type': 'application/json'}}, body: {}}})"
      ".then(r => r.status, () => 0)",
      json::serialize(json::string(kRotateCookiesPath)),
      json::serialize(json::string(kRotateCookiesBody)));
}

}  // namespace

bool rotationDue(const std::vector<Cookie>& page, const std::vector<Cookie>& saved,
                 int64_t savedAtMs, int64_t nowMs) {
  if (timestampOf(page) != timestampOf(saved)) return false;  // the load rotated it
  return nowMs - savedAtMs >= std::chrono::milliseconds(kRotationQuietTime).count();
}

base::Error rotateCookies(const std::shared_ptr<cdp::Connection>& conn, const std::string& context,
                          cdp::Deadline deadline) {
  auto opened = cdp::NewPage(conn, {.browserContextId = context, .windowless = true}, deadline);
  if (!opened) return base::Error::Wrap("could not open a page for the rotation: ", opened.error());
  cdp::Page page = *opened;
  page.deadline = deadline;
  struct Closer {
    const cdp::Page& page;
    ~Closer() { (void)cdp::ClosePage(cdp::WithTimeout(page, kCloseTimeout)); }
  } closer{page};
  // Dropped before the page closes: nothing is paused by then.
  auto filter = cdp::FilterRequests(page, {.answerDocumentsHere = true});
  if (!filter) return base::Error::Wrap("could not prepare the rotation: ", filter.error());
  if (base::Error err = cdp::Navigate(page, std::string(kRotateCookiesOrigin) + "/")) {
    return base::Error::Wrap("could not prepare the rotation: ", err);
  }
  if (base::Error err = cdp::WaitLoad(page)) {
    return base::Error::Wrap("could not prepare the rotation: ", err);
  }
  auto status = cdp::Evaluate(page, rotateScript());
  if (!status) {
    if (status.error().Is(base::ErrorKind::Deadline)) {
      return base::Error::New("Google did not answer the rotation in time",
                              base::ErrorKind::Deadline);
    }
    return base::Error::Wrap("could not ask Google for the rotation: ", status.error());
  }
  boost::system::error_code ec;
  const double number = status->to_number<double>(ec);
  const int code = !ec && number >= 0 && number < 1000 ? static_cast<int>(number) : 0;
  if (code == 0) return base::Error::New("the rotation did not reach Google");
  if (code < 200 || code > 299) {
    return base::Error::New(fmt::format("Google refused the rotation (HTTP {})", code));
  }
  return base::Error::Success();
}

}  // namespace geminiweb
