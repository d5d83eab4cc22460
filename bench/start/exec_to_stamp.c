/* Times a program from just before its fork to the stamp the stand-in shell
 * writes when it begins, over RUNS runs, and prints the median in
 * milliseconds.
 *
 *   exec_to_stamp RUNS STAMP_FILE CLEAN_DIR PROGRAM [ARGS...]
 *
 * Between runs (outside the time) the folders named unfurl_* in CLEAN_DIR
 * are removed: a start numbers its working folder from 0 and tries each
 * taken name first, so leftovers would slow the next runs down. The
 * program's standard output and error go to /dev/null. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int compare(const void* a, const void* b) {
  const long long x = *(const long long*)a, y = *(const long long*)b;
  return x < y ? -1 : x > y;
}

static void removeLeftovers(const char* folder) {
  DIR* listing = opendir(folder);
  if (listing == NULL) return;
  struct dirent* entry;
  while ((entry = readdir(listing)) != NULL) {
    if (strncmp(entry->d_name, "unfurl_", 7) != 0) continue;
    pid_t child = fork();
    if (child == 0) {
      char path[4096];
      snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
      execlp("rm", "rm", "-rf", "--", path, (char*)NULL);
      _exit(127);
    }
    if (child > 0) waitpid(child, NULL, 0);
  }
  closedir(listing);
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: exec_to_stamp RUNS STAMP_FILE CLEAN_DIR PROGRAM [ARGS...]\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  const char* stamp = argv[2];
  const char* clean = argv[3];
  if (runs <= 0) return 2;
  long long* times = calloc((size_t)runs, sizeof *times);
  if (times == NULL) return 1;
  setenv("STAMP_FILE", stamp, 1);
  for (int i = 0; i < runs; ++i) {
    unlink(stamp);
    const long long start = now();
    pid_t child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
      }
      execv(argv[4], argv + 4);
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0) return 1;
    long long stamped = 0;
    FILE* file = fopen(stamp, "r");
    if (file == NULL || fscanf(file, "%lld", &stamped) != 1) {
      fprintf(stderr, "exec_to_stamp: run %d of %s wrote no stamp (status %d)\n", i + 1, argv[4], status);
      return 1;
    }
    fclose(file);
    times[i] = stamped - start;
    removeLeftovers(clean);
  }
  qsort(times, (size_t)runs, sizeof *times, compare);
  printf("%.3f\n", times[runs / 2] / 1e6);
  return 0;
}
