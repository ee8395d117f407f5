/* A stand-in for Z.O.K for the demo and the end-to-end runs: a C program that links the crash hook the way
 * Z.O.K does, says that it runs, and with --crash-after crashes by a null-pointer write after that many
 * seconds. Started without arguments, as the reporter restarts it, it only runs, for at most ten minutes.
 * usage: zok [--crash-after SECONDS] */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zokcrash_hook.h"

static int* volatile nowhere = NULL;

/* Left uninstrumented, so that an UndefinedBehaviorSanitizer build faults as the plain one does. */
__attribute__((noinline, no_sanitize("undefined"))) static void crash(void) {
  *nowhere = 1;
}

int main(int argc, char** argv) {
  int crash_after = -1;
  if (argc == 3 && strcmp(argv[1], "--crash-after") == 0) {
    crash_after = atoi(argv[2]);
  } else if (argc != 1) {
    fprintf(stderr, "usage: %s [--crash-after SECONDS]\n", argv[0]);
    return 2;
  }
  const int hooked = zok_crash_hook_install(NULL);
  const char* off = getenv("ZOKCRASH_HOOK");
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == NULL) strcpy(cwd, "?");
  printf("Z.O.K stand-in: running as pid %d in session %d, in %s; crash hook %s\n", (int)getpid(),
         (int)getsid(0), cwd,
         hooked != 0                              ? strerror(hooked)
         : off != NULL && strcmp(off, "off") == 0 ? "switched off"
                                                  : "installed");
  fflush(stdout);
  if (crash_after >= 0) {
    printf("Z.O.K stand-in: crashing in %d s\n", crash_after);
    fflush(stdout);
    sleep((unsigned)crash_after);
    crash();
  }
  sleep(600);
  return 0;
}
