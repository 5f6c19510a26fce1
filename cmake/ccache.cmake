# ccache, when it is installed (scripts/setup-deps installs it), for both trees: a second build
# of the same sources, a clean one included, takes its objects from the cache. Without it the
# compilers run as they are.
find_program(VELMORA_CCACHE ccache)
if(VELMORA_CCACHE)
  # The test programs include GoogleTest through a precompiled header: ccache takes objects
  # built with one only when told that the header's macros and time stamps may be trusted.
  # Paths below the source tree are hashed relative to it, and the debug information names
  # the tree as "." (gdb run from the tree finds the sources): so another checkout of the same
  # sources, a fresh clone or a second worktree, is served from the cache too.
  set(VELMORA_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} ${VELMORA_CCACHE})
  add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)
  set(CMAKE_C_COMPILER_LAUNCHER ${VELMORA_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VELMORA_LAUNCHER})
endif()
