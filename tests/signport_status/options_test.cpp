// signport-status's long options are kept by hand in four places: the option
// table getopt_long reads, --help, the manual page's OPTIONS and the bash
// completion. The table is the source: each of the other three must name
// exactly its options, so that an option added there and forgotten
// elsewhere, or one dropped from the table and left behind, fails here.
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;
using Names = std::set<std::string>;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool OptionChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The long options of the table `kLongOptions[] = { {"name", ...}, ... }`.
Names FromTable(const std::string& source) {
  Names names;
  std::size_t at = source.find("kLongOptions[] = {");
  EXPECT_NE(at, std::string::npos) << "no option table";
  if (at == std::string::npos) return names;
  std::size_t end = source.find("};", at);
  while ((at = source.find("{\"", at)) < end) {
    at += 2;
    names.insert(source.substr(at, source.find('"', at) - at));
  }
  return names;
}

// Every "--name" in a text, "-" written as `dash` (troff's "\-").
Names Mentioned(const std::string& text, const std::string& dash = "-") {
  Names names;
  const std::string lead = dash + dash;
  for (std::size_t at = 0; (at = text.find(lead, at)) != std::string::npos;) {
    at += lead.size();
    std::string name;
    while (at < text.size()) {
      if (text.compare(at, dash.size(), dash) == 0) {
        name += '-';
        at += dash.size();
      } else if (OptionChar(text[at]) && text[at] != '-') {
        name += text[at++];
      } else {
        break;
      }
    }
    if (!name.empty()) names.insert(name);
  }
  return names;
}

// The options the manual page describes: the tag line of each .TP entry in
// its OPTIONS section.
Names FromManPage(const std::string& page) {
  std::size_t start = page.find("\n.SH OPTIONS\n");
  EXPECT_NE(start, std::string::npos) << "no OPTIONS section";
  if (start == std::string::npos) return {};
  std::size_t end = page.find("\n.SH ", start + 1);
  std::istringstream lines(page.substr(start, end - start));
  Names names;
  bool tag = false;
  for (std::string line; std::getline(lines, line);) {
    if (tag) names.merge(Mentioned(line, "\\-"));
    tag = line.rfind(".TP", 0) == 0;
  }
  return names;
}

std::string RunProgram(const std::string& program, const std::vector<std::string>& args) {
  testsupport::ChildSpec spec;
  spec.program = program;
  spec.args = args;
  auto child = testsupport::Child::Start(spec);
  EXPECT_TRUE(child.ok()) << child.error().Message();
  if (!child.ok()) return "";
  EXPECT_EQ((*child)->Wait(30s), 0) << (*child)->Errors();
  return (*child)->Output();
}

TEST(OptionsTest, EveryLongOptionIsInTheHelpTheManualPageAndTheCompletion) {
  Names table = FromTable(ReadText(SOURCE_DIR "/src/signport_status/options.cpp"));
  ASSERT_GE(table.size(), 5u) << "the table was not read";
  ASSERT_TRUE(table.count("names")) << "the table was not read";

  EXPECT_EQ(Mentioned(RunProgram(SIGNPORT_STATUS_PATH, {"--help"})), table) << "--help";
  EXPECT_EQ(FromManPage(ReadText(SOURCE_DIR "/man/signport-status.1")), table)
      << "man/signport-status.1";
  // What the completion offers for "--", from the function itself.
  std::string offered =
      RunProgram("/bin/bash", {"-c", "source '" SOURCE_DIR "/completion/signport-status'; "
                                     "COMP_WORDS=(signport-status --); COMP_CWORD=1; "
                                     "_signport_status signport-status -- signport-status; "
                                     "printf '%s\\n' \"${COMPREPLY[@]}\""});
  EXPECT_EQ(Mentioned(offered), table) << "completion/signport-status: " << offered;
}

}  // namespace
