// make bench, memory section: velmora-emu's resident memory over a long run. The same image
// runs for 6 s and for 6,000 s of virtual time (fast-forwarded: the second takes some tens of
// seconds), each as velmora-emu itself, and the largest resident set of each is read from the
// system's accounting of the finished process. Whatever the board keeps of a run (what the
// UARTs sent, fast-forward's notes, the fault trail) must stay bounded: the two figures stay
// within 2 MB of each other. Reports, never asserts.
//
//   memory_bench [firmware.elf]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// velmora-emu --for SPAN IMAGE, its output thrown away; its largest resident set in KiB, or
// -1 when it could not run or did not end well.
long resident_kib(const std::string& span, const std::string& image) {
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(VELMORA_EMU_BIN, VELMORA_EMU_BIN, "--for", span.c_str(), image.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  rusage use{};
  if (pid < 0 || wait4(pid, &status, 0, &use) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return use.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string image = argc > 1 ? argv[1] : VELMORA_FIRMWARE_ELF;
  const long short_run = resident_kib("6s", image), long_run = resident_kib("6000s", image);
  std::printf("== memory (velmora-emu on %s)\n", image.c_str());
  if (short_run < 0 || long_run < 0) {
    std::printf("velmora-emu did not run to its end\n");
    return 1;
  }
  const double grown = double(long_run - short_run) / 1024;
  std::printf("resident after 6 s: %.1f MB, after 6,000 s: %.1f MB\n", double(short_run) / 1024,
              double(long_run) / 1024);
  std::printf("goal  resident growth from 6 s to 6,000 s: %.1f MB (goal < 2.0 MB) %s\n", grown,
              grown < 2.0 ? "met" : "NOT MET");
  return 0;
}
