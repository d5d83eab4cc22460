/* A stand-in for the shell Unfurl starts: it notes the time (CLOCK_MONOTONIC,
 * in nanoseconds) in $STAMP_FILE as it begins, then becomes /bin/sh with the
 * same arguments, so that the open goes on as with the real shell.
 * Installed as "dash", a name Unfurl takes as a POSIX shell. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* stamp = getenv("STAMP_FILE");
  if (stamp != NULL) {
    FILE* file = fopen(stamp, "w");
    if (file != NULL) {
      fprintf(file, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
      fclose(file);
    }
  }
  (void)argc;
  argv[0] = "sh";
  execv("/bin/sh", argv);
  perror("stand-in shell: /bin/sh");
  return 127;
}
