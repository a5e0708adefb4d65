#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "base/paths.h"
#include "env/env.h"
#include "jsontext/json_text.h"
#include "sys/fs.h"

namespace env {
namespace {

namespace json = boost::json;

// The member named `key`, by the same rule as every other file the tools
// read: a member with exactly that name beats one that differs only in letter
// case, and among members of equal standing the later wins.
const json::value* member(const json::object& obj, std::string_view key) {
  const json::value* found = nullptr;
  bool exact = false;
  for (const json::key_value_pair& kv : obj) {
    if (kv.key() == key) {
      found = &kv.value();
      exact = true;
    } else if (!exact && jsontext::KeyFoldsTo(kv.key(), key)) {
      found = &kv.value();
    }
  }
  return found;
}

bool signedIn(std::string_view text) {
  // A monotonic resource frees the whole tree at once, so even a deeply
  // nested document is not torn down one recursive destructor at a time.
  json::monotonic_resource mr;
  json::parse_options opts;
  opts.max_depth = jsontext::kMaxNesting;
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec, &mr, opts);
  if (ec || !doc.is_object()) return false;
  const json::value* auth = member(doc.get_object(), "authInfo");
  if (!auth || !auth->is_object()) return false;
  const json::value* email = member(auth->get_object(), "email");
  return email && email->is_string() && !email->get_string().empty();
}

}  // namespace

bool isAuthenticatedAccountDir(std::string_view dir) {
  base::Expected<std::string> text = sys::ReadRegularFile(base::JoinPath({dir, "cli-config.json"}));
  if (!text) return false;
  return isAuthenticatedConfigText(*text);
}

bool isAuthenticatedConfigText(std::string_view text) {
  try {
    return signedIn(text);
  } catch (...) {
    // Out of memory on a hostile file, say: not signed in.
    return false;
  }
}

std::vector<std::string> discoverAccountDirs(std::string_view homeDir) {
  std::vector<std::string> out;
  if (homeDir.empty()) return out;
  const std::string accounts = base::JoinPath({homeDir, ".relaymoor", "accounts"});
  base::Expected<std::vector<sys::DirEntry>> entries = sys::ListDir(accounts);
  if (!entries) return out;
  for (const sys::DirEntry& entry : *entries) {
    if (entry.kind != sys::FileKind::Directory) continue;
    std::string dir = base::JoinPath({accounts, entry.name});
    if (isAuthenticatedAccountDir(dir)) out.push_back(std::move(dir));
  }
  return out;
}

}  // namespace env
