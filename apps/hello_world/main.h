// apps/hello_world/main.h: the demonstration application.
#pragma once

namespace velmora {

extern const char* hr;

// Entered from the start-up code (through its C-level name velmora_main); never returns.
int main() __asm__("velmora_main");

}  // namespace velmora
