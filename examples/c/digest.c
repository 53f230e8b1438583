/* Digests one query per line of standard input with libbcqueryid and
 * prints what `bc-query-id --record-sep=10 --show-verb --show-digest
 * --show-tags` prints for the same lines and options:
 *
 *   cc -o digest digest.c $(pkg-config --cflags --libs bcqueryid)
 *   printf 'SELECT * FROM users WHERE id = 42\n' | ./digest mode=mysql
 *   2372fb123b18a108	select	select * from users where id=?
 *
 * Each argument name=value is an option of the tool (a bare name turns a
 * switch on). */
#include <bcqueryid.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  const char** names = calloc((size_t)argc, sizeof *names);
  const char** values = calloc((size_t)argc, sizeof *values);
  if (names == NULL || values == NULL) return 1;
  for (int i = 1; i < argc; ++i) {
    char* eq = strchr(argv[i], '=');
    if (eq != NULL) *eq = '\0';
    names[i - 1] = argv[i];
    values[i - 1] = eq != NULL ? eq + 1 : NULL;
  }
  char* error = NULL;
  if (bcqid_setup(names, values, (size_t)(argc - 1), &error) != BCQID_OK) {
    fprintf(stderr, "%s\n", error);
    bcqid_free(error);
    return 1;
  }

  char* line = NULL;
  size_t capacity = 0;
  ssize_t length;
  unsigned long record = 0;
  while ((length = getline(&line, &capacity, stdin)) != -1) {
    ++record;
    if (length > 0 && line[length - 1] == '\n') --length;
    if (length == 0) continue; /* the tool skips empty records too */
    bcqid_result result;
    /* NULL: the mode of the set-up. */
    if (bcqid_digest(NULL, line, (size_t)length, &result, &error) != BCQID_OK) {
      fprintf(stderr, "<stdin>:%lu: failed to digest query: %s\n", record,
              error);
      bcqid_free(error);
      continue;
    }
    printf("%016" PRIx64 "\t", result.id);
    fwrite(result.verb, 1, result.verb_length, stdout);
    putchar('\t');
    fwrite(result.digest, 1, result.digest_length, stdout);
    putchar('\t');
    for (size_t t = 0; t < result.tag_count; ++t) {
      if (t > 0) putchar(',');
      fwrite(result.tags[t].name, 1, result.tags[t].name_length, stdout);
      putchar(':');
      fwrite(result.tags[t].value, 1, result.tags[t].value_length, stdout);
    }
    putchar('\n');
    bcqid_result_free(&result);
  }
  free(line);
  free(names);
  free(values);
  return ferror(stdout) ? 1 : 0;
}
