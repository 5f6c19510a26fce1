// emulator/testbench/junit.cpp
#include "emulator/testbench/junit.h"

#include <cstdio>
#include <ctime>

namespace velmora::emu {
namespace {

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_length(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // A sequence cut off by the end of the text counts as invalid, which also keeps the loop below
  // inside s.
  if (n == 0 || i + n > s.size()) return 0;
  // Continuation bytes have the form 10xxxxxx, so their top two bits must be 10.
  for (size_t k = 1; k < n; k++)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// Adds the quotes and escapes the text itself. Pass it raw text: already escaped text would be
// escaped twice, "&amp;" becoming "&amp;amp;".
std::string attr(std::string_view s) { return "\"" + xml_text(s) + "\""; }

std::string seconds(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", s);
  return b;
}

std::string timestamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // Local time, and the format below writes no zone offset.
  localtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  return b;
}

// Everything the report says of a scenario beyond its verdict: each expectation, the faults
// that struck.
std::string details(const ScenarioResult& r) {
  std::string out = r.message + "\n";
  // A scenario whose process died carries the same text in both fields; the comparison prints it
  // once.
  if (!r.fault_report.empty() && r.fault_report != r.message) out += r.fault_report + "\n";
  for (const Outcome& o : r.outcomes) {
    const char* state = o.state == Outcome::State::held     ? "held"
                        : o.state == Outcome::State::failed ? "FAILED"
                                                            : "not decided";
    out += std::string(state) + ": " + o.where + ": " + o.what + "\n";
  }
  return out;
}

}  // namespace

std::string xml_text(std::string_view s) {
  std::string out;
  // No step in the loop header: a multi-byte sequence moves i by its own length and continues,
  // everything else reaches the i++ at the bottom.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if (c >= 0x80) {
          if (size_t n = utf8_length(s, i)) {
            out.append(s.substr(i, n));
            i += n;
            continue;
          }
        }
        // A byte of 0x80 or above gets here only when utf8_length returned 0 for it. It is written
        // as visible text, as control characters are: an escape byte becomes the four characters
        // \x1b, and a carriage return \x0d.
        if ((c < 0x20 && c != '\t' && c != '\n') || c >= 0x80 || c == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", c);
          out += b;
        } else {
          out += char(c);
        }
    }
    i++;
  }
  return out;
}

std::string junit_xml(const JunitRun& run, const std::vector<ScenarioResult>& results) {
  // A failed expectation counts as a failure, while a fault or an undecided run counts as an
  // error. Each result adds to at most one of the two, and a passed one to neither.
  size_t failures = 0, errors = 0;
  for (const auto& r : results) {
    failures += r.verdict == Verdict::failed;
    errors += r.verdict == Verdict::fault || r.verdict == Verdict::undecided;
  }
  // Shared by the outer and inner suite elements, whose totals agree because there is just one
  // suite. The time is that of the whole run as the caller gives it, not the sum of the cases,
  // which may overlap when run in parallel.
  const std::string counts = " tests=" + attr(std::to_string(results.size())) +
                             " failures=" + attr(std::to_string(failures)) +
                             " errors=" + attr(std::to_string(errors)) + " skipped=\"0\"" +
                             " time=" + attr(seconds(run.wall_seconds));
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<testsuites name=" + attr(run.suite) + counts + ">\n";
  x += "  <testsuite name=" + attr(run.suite) + counts + " timestamp=" + attr(timestamp()) +
       " hostname=\"localhost\">\n";
  x += "    <properties>\n";
  x += "      <property name=\"seed\" value=" + attr(std::to_string(run.seed)) + "/>\n";
  x += "      <property name=\"image\" value=" + attr(run.image) + "/>\n";
  x += "    </properties>\n";
  for (const auto& r : results) {
    std::string classname = r.path;
    // "boot/cold/start.txt" gives the name "start.txt" and the classname "boot/cold"; a path
    // without a slash gets the classname "scenarios".
    auto slash = classname.rfind('/');
    std::string name = slash == std::string::npos ? classname : classname.substr(slash + 1);
    classname = slash == std::string::npos ? "scenarios" : classname.substr(0, slash);
    x += "    <testcase name=" + attr(name) + " classname=" + attr(classname) +
         " file=" + attr(r.path) + " time=" + attr(seconds(r.wall_seconds)) + ">\n";
    if (r.verdict == Verdict::failed)
      x += "      <failure message=" + attr(r.message) + " type=\"expectation\">" +
           xml_text(details(r)) + "</failure>\n";
    if (r.verdict == Verdict::fault || r.verdict == Verdict::undecided)
      x += std::string("      <error message=") + attr(r.message) +
           " type=" + (r.verdict == Verdict::fault ? "\"fault\"" : "\"not decided\"") + ">" +
           xml_text(details(r)) + "</error>\n";
    x += "      <system-out>" + xml_text(r.console) + "</system-out>\n";
    std::string err = "seed " + std::to_string(r.seed) + "\n";
    // Asks for up to 64 cycles a kind, more than strike_summary shows by default.
    for (const auto& line : strike_summary(r.strikes, 64)) err += line + "\n";
    x += "      <system-err>" + xml_text(err) + "</system-err>\n";
    x += "    </testcase>\n";
  }
  x += "  </testsuite>\n</testsuites>\n";
  return x;
}

}  // namespace velmora::emu
