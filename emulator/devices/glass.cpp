// emulator/devices/glass.cpp
#include "emulator/devices/glass.h"

#include <cctype>
#include <stdexcept>

namespace velmora::emu {
namespace {

// Plain PBM tokens: white space separates them, '#' starts a comment to the end of the line.
// Pixel digits may also stand without separators.
class PbmReader {
 public:
  explicit PbmReader(std::string_view t) : t_(t) {}

  // Returns a view into the caller's text, empty once only white space and comments remain. A '#'
  // ends a token too, so "96#w" yields "96".
  std::string_view token() {
    skip_space();
    size_t start = pos_;
    while (pos_ < t_.size() && !std::isspace(uchar(t_[pos_])) && t_[pos_] != '#') pos_++;
    return t_.substr(start, pos_ - start);
  }
  int number(const char* what) {
    std::string_view tok = token();
    // Six digits at most, so the value stays within 999999 and cannot overflow an int.
    if (tok.empty() || tok.size() > 6) throw std::invalid_argument(std::string("PBM: no ") + what);
    int v = 0;
    for (char c : tok) {
      if (!std::isdigit(uchar(c)))
        throw std::invalid_argument(std::string("PBM: ") + what + " is not a number: '" +
                                    std::string(tok) + "'");
      v = v * 10 + (c - '0');
    }
    return v;
  }
  // The next pixel digit, or -1 at the end of the text, -2 on anything else.
  int pixel() {
    // Skipping before each digit lets "0101" and "0 1 0 1" read alike.
    skip_space();
    if (pos_ >= t_.size()) return -1;
    char c = t_[pos_++];
    return c == '0' ? 0 : c == '1' ? 1 : -2;
  }
  bool at_end() {
    skip_space();
    return pos_ >= t_.size();
  }

 private:
  // The <cctype> functions are undefined for negative values, which a plain char may hold for
  // bytes above 127.
  static unsigned char uchar(char c) { return static_cast<unsigned char>(c); }
  void skip_space() {
    // Loops because comments and white space can alternate; the newline that ends a comment is
    // left for the next turn to skip.
    while (pos_ < t_.size()) {
      if (t_[pos_] == '#') {
        while (pos_ < t_.size() && t_[pos_] != '\n') pos_++;
      } else if (std::isspace(uchar(t_[pos_]))) {
        pos_++;
      } else {
        break;
      }
    }
  }
  std::string_view t_;
  size_t pos_ = 0;
};

}  // namespace

std::string Glass::pbm(std::string_view comment) const {
  std::string s = "P1\n";
  if (!comment.empty()) s += "# " + std::string(comment) + "\n";
  s += std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) s += at(x, y) ? '1' : '0';
    s += '\n';
  }
  return s;
}

Glass Glass::from_pbm(std::string_view text) {
  PbmReader r(text);
  std::string_view magic = r.token();
  if (magic != "P1")
    throw std::invalid_argument("PBM: not plain PBM (starts with '" + std::string(magic) +
                                "', not 'P1')");
  int w = r.number("width");
  // White space or a comment must follow the height: "650101" would be taken as one number and
  // fail the size check.
  int h = r.number("height");
  if (w != kWidth || h != kHeight)
    throw std::invalid_argument("PBM: picture is " + std::to_string(w) + " x " + std::to_string(h) +
                                ", not 96 x 65");
  Glass g;
  // Pixels arrive in the order px stores them, so i = 100 is row 1, column 4. Line breaks in the
  // text carry no meaning.
  for (size_t i = 0; i < g.px.size(); i++) {
    int p = r.pixel();
    if (p < 0)
      throw std::invalid_argument(
          p == -1 ? "PBM: the picture ends after " + std::to_string(i) + " of 6240 pixels"
                  : "PBM: pixel " + std::to_string(i) + " is neither 0 nor 1");
    g.px[i] = uint8_t(p);
  }
  // Trailing white space and comments are accepted; any other character is refused, even one that
  // is not a digit.
  if (!r.at_end()) throw std::invalid_argument("PBM: more than 6240 pixels");
  return g;
}

std::string Glass::text() const {
  std::string s;
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) s += at(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

int Glass::dark_pixels() const {
  int n = 0;
  // The sum is a count only because set() and from_pbm() store nothing but 0 or 1.
  for (uint8_t p : px) n += p;
  return n;
}

}  // namespace velmora::emu
