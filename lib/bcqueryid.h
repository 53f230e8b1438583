/* bcqueryid.h: the query-identifier engine of bc-query-id for other programs.
 *
 * The same digests and identifiers as the bc-query-id tool, computed inside
 * the caller's process: set the process-wide settings up once from the
 * tool's own options, then digest queries from any number of threads.
 *
 *   bcqid_setup(names, values, 2, &error);       once, at start
 *   bcqid_digest("mysql", query, length, &result, &error);
 *   ... result.id, result.verb, result.digest, result.tags ...
 *   bcqid_result_free(&result);
 *
 * Errors. Every function that can fail returns a bcqid_status: BCQID_OK (0)
 * or one of the codes below. When `error` is not NULL, a failing call stores
 * there a NUL-terminated message that the caller frees with bcqid_free; a
 * succeeding call stores NULL. The library never prints, never ends the process
 * and never lets a C++ exception out: a fault inside the engine becomes
 * BCQID_ERR_DIGEST for that call only.
 *
 * Ownership. The library keeps no pointer to what the caller passes in; the
 * query, names and values may be reused as soon as a call returns. A
 * bcqid_result belongs to the caller once filled, holds its own copies, and
 * stays valid until bcqid_result_free; strings returned by bcqid_version
 * are static.
 *
 * Threads. bcqid_setup writes process-wide settings: call it once, before
 * any digest, and never while another thread digests. After it has
 * succeeded, bcqid_digest and bcqid_id_from_string may run on any number of
 * threads at once. bcqid_id_from_string needs no set-up at all.
 */
#ifndef BCQUERYID_H
#define BCQUERYID_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BCQID_API_VERSION 1

typedef enum bcqid_status {
  BCQID_OK = 0,
  /* An option was refused: unknown name, bad value, invalid regular
   * expression, unreadable configuration file, Parameter Store failure.
   * The message is the one the tool prints for the same option. */
  BCQID_ERR_OPTION = 1,
  /* bcqid_digest before a successful bcqid_setup, or bcqid_setup after
   * one. */
  BCQID_ERR_STATE = 2,
  /* A NULL pointer where one is not allowed, or a mode that does not
   * exist. */
  BCQID_ERR_ARGUMENT = 3,
  /* A fault inside the engine while digesting this query; the message is
   * the tool's "panic detected: ..." text. Other queries are unaffected. */
  BCQID_ERR_DIGEST = 4,
  /* Memory ran out. */
  BCQID_ERR_MEMORY = 5
} bcqid_status;

/* One tag found in a block comment of a query, such as app=billing. */
typedef struct bcqid_tag {
  const char* name;
  size_t name_length;
  const char* value;
  size_t value_length;
} bcqid_tag;

/* What bcqid_digest makes of one query. Every string is NUL-terminated
 * and also has its length, as a digest may hold NUL bytes. */
typedef struct bcqid_result {
  uint64_t id;      /* the identifier; the tool prints it as "%016" PRIx64 */
  const char* verb; /* the statement's verb ("select", "get"), or "" */
  size_t verb_length;
  const char* digest; /* the digest text the identifier is computed from */
  size_t digest_length;
  const bcqid_tag* tags; /* in order of appearance; NULL when there are none */
  size_t tag_count;
  void* storage_; /* the library's; released by bcqid_result_free */
} bcqid_result;

/* The library's version, such as "1.8.433"; the same as the tool's. */
const char* bcqid_version(void);

/* Sets the process-wide settings up from `count` options of the tool,
 * names[i] = values[i], each exactly as it would be written on the tool's
 * command line as --name=value, or in its configuration file as a member
 * (without the dashes): "mode" = "mysql", "max-digest-length" = "4096",
 * "strip-select-columns" = "always". values[i] (or `values` itself) may be
 * NULL for a switch: a boolean option turned on. The options are the tool's,
 * hidden digest options included, with the same defaults and the same error
 * messages; "config-file" and "parameter-store-prefix" read those sources as
 * the tool does (a Parameter Store prefix makes this call wait on the network).
 * Unlike the tool, the library reads neither the environment (BC_...) nor
 * the default configuration file, and refuses the options that print and
 * end the tool (help, h, help-json, help-secret, license, version,
 * build-version). Options that shape only the tool's output lines
 * (record-sep, field-sep, extra-fields, decimal, show-*) are accepted and
 * have no effect; "mode" sets the mode of bcqid_digest with mode NULL.
 *
 * Succeeds once per process; afterwards it returns BCQID_ERR_STATE. After a
 * failure nothing is in force and it may be called again. */
bcqid_status bcqid_setup(const char* const* names, const char* const* values,
                         size_t count, char** error);

/* Digests one query, `length` bytes at `query` (any bytes; no NUL needed),
 * in `mode`: "mssql", "mysql", "pgsql" or "redis", or NULL for the mode of
 * the set-up (mssql unless "mode" was given). Fills `result`, which the
 * caller then releases with bcqid_result_free; on failure `result` is left
 * empty (and safe to free). `query` may be NULL when `length` is 0. */
bcqid_status bcqid_digest(const char* mode, const char* query, size_t length,
                          bcqid_result* result, char** error);

/* The identifier of a text: the first eight bytes of its MD5, read
 * big-endian. Used on a digest, it gives that digest's identifier. Never
 * fails; needs no set-up. */
uint64_t bcqid_id_from_string(const char* text, size_t length);

/* Releases what bcqid_digest stored in `result` and empties it. NULL and an
 * empty result are allowed. */
void bcqid_result_free(bcqid_result* result);

/* Releases an error message. NULL is allowed. */
void bcqid_free(char* message);

#ifdef __cplusplus
}
#endif

#endif /* BCQUERYID_H */
