// tests/system/vcd_reader.h: a Value Change Dump read back, as the waveform tests look at it:
// each signal's changes with their time stamps (the $dumpvars values at the first stamp).
#pragma once
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::emu::test {

struct VcdTrace {
  struct Change {
    uint64_t ns;
    std::string value;  // "0", "1", "z", "10011" (a vector), "3.8" (a real)
  };
  std::string timescale;
  std::map<std::string, std::string> scope;  // by signal name: "board.spi"
  std::map<std::string, std::vector<Change>> changes;
  std::vector<uint64_t> stamps;  // every time stamp, in order

  // The changes of a signal; throws for a signal not in the trace.
  const std::vector<Change>& of(const std::string& name) const {
    auto it = changes.find(name);
    if (it == changes.end()) throw std::out_of_range("no signal " + name + " in the trace");
    return it->second;
  }
  // The value of a signal at a time.
  std::string at(const std::string& name, uint64_t ns) const {
    std::string v;
    for (const auto& c : of(name))
      if (c.ns <= ns) v = c.value;
    return v;
  }
  // The times at which a one-bit signal changes to `value`, from `from` on.
  std::vector<uint64_t> edges_to(const std::string& name, const std::string& value,
                                 uint64_t from = 0) const {
    std::vector<uint64_t> out;
    const auto& cs = of(name);
    for (size_t i = 1; i < cs.size(); i++)
      if (cs[i].value == value && cs[i].ns >= from) out.push_back(cs[i].ns);
    return out;
  }

  // Throws std::runtime_error for text that is not a trace of this form.
  static VcdTrace parse(const std::string& text) {
    VcdTrace t;
    std::istringstream in(text);
    std::string word;
    std::vector<std::string> scopes;
    std::map<std::string, std::string> name_of;  // code -> name
    auto skip_to_end = [&] {
      while (in >> word && word != "$end") {
      }
    };
    bool defs = true;
    uint64_t now = 0;
    bool stamped = false;
    auto record = [&](const std::string& code, const std::string& value) {
      auto it = name_of.find(code);
      if (it == name_of.end()) throw std::runtime_error("vcd: unknown code " + code);
      if (!stamped) throw std::runtime_error("vcd: a value before the first time stamp");
      t.changes[it->second].push_back({now, value});
    };
    while (in >> word) {
      if (defs) {
        if (word == "$timescale") {
          std::string a, b;
          in >> a;
          if (a.find_first_not_of("0123456789") == std::string::npos) in >> b;
          t.timescale = a + b;
          skip_to_end();
        } else if (word == "$scope") {
          std::string kind, name;
          in >> kind >> name;
          scopes.push_back(name);
          skip_to_end();
        } else if (word == "$upscope") {
          if (scopes.empty()) throw std::runtime_error("vcd: $upscope without a scope");
          scopes.pop_back();
          skip_to_end();
        } else if (word == "$var") {
          std::string kind, width, code, name;
          in >> kind >> width >> code >> name;
          std::string path;
          for (const auto& s : scopes) path += (path.empty() ? "" : ".") + s;
          if (t.scope.count(name)) throw std::runtime_error("vcd: two signals named " + name);
          t.scope[name] = path;
          name_of[code] = name;
          t.changes[name];
          skip_to_end();
        } else if (word == "$enddefinitions") {
          skip_to_end();
          if (!scopes.empty()) throw std::runtime_error("vcd: a scope left open");
          defs = false;
        } else if (word[0] == '$') {
          skip_to_end();
        } else {
          throw std::runtime_error("vcd: unexpected '" + word + "' in the definitions");
        }
        continue;
      }
      if (word[0] == '#') {
        uint64_t stamp = std::stoull(word.substr(1));
        if (stamped && stamp <= now) throw std::runtime_error("vcd: time stamps out of order");
        now = stamp;
        stamped = true;
        t.stamps.push_back(stamp);
      } else if (word == "$dumpvars" || word == "$end") {
      } else if (word == "$comment") {
        skip_to_end();
      } else if (word[0] == 'b' || word[0] == 'r') {
        std::string code;
        in >> code;
        record(code, word.substr(1));
      } else {
        record(word.substr(1), word.substr(0, 1));
      }
    }
    if (defs) throw std::runtime_error("vcd: no $enddefinitions");
    return t;
  }
};

}  // namespace velmora::emu::test
