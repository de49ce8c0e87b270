/* Every JSON schema document README.md shows, read from the README itself:
 * it loads through the C face, and a router made with default settings logs
 * one value of each of its types onto a side. A process of its own, so the
 * registry holds only the built-in entries and the README's. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"
#include "vorlnet/vorlnet.h"

/* Documents take the registry's next free ids or fixed ones near 100. */
#define ID_SCAN 1024
#define CHECK_ROW(cond, row) CHECK_EQ_ROW((cond) ? 1 : 0, 1, row)

static char* read_file(const char* path) {
  FILE* file = fopen(path, "rb");
  char* text = NULL;
  long size;
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
    text = malloc((size_t)size + 1);
    if (text != NULL && fread(text, 1, (size_t)size, file) == (size_t)size) {
      text[size] = '\0';
    } else {
      free(text);
      text = NULL;
    }
  }
  fclose(file);
  return text;
}

static int frames_sent;

static int count_frame(const uint8_t* bytes, size_t len, void* user) {
  (void)bytes;
  (void)len;
  (void)user;
  ++frames_sent;
  return 0;
}

/* One value of the type: its static size, or a few whole elements of any kind. */
static size_t sample_length(const DataTypeInfo* info) {
  if (info->message_data_type == 15 /* NoData */) return 0;
  return info->is_static ? (size_t)info->fixed_size : 16;
}

static void check_document(const char* json, size_t len, int index) {
  static uint8_t type_before[ID_SCAN], endpoint_before[ID_SCAN];
  static uint8_t sample[4096];
  char row[64];
  uint32_t id;
  int types = 0;
  RouterHandle* router;

  snprintf(row, sizeof row, "document %d", index);
  for (id = 0; id < ID_SCAN; ++id) {
    type_before[id] = vorl_dtype_exists(id);
    endpoint_before[id] = vorl_endpoint_exists(id);
  }
  CHECK_EQ_ROW(vorl_schema_register_json_bytes((const uint8_t*)json, len), VORL_OK, row);

  router = vorl_router_new(0, NULL, NULL, NULL, 0);
  CHECK_ROW(router != NULL, row);
  if (router == NULL) return;
  CHECK_EQ_ROW(vorl_router_add_side_packed(router, "link", 4, count_frame, NULL, 0), 0, row);
  memset(sample, 1, sizeof sample);
  for (id = 0; id < ID_SCAN; ++id) {
    DataTypeInfo info;
    size_t length;
    int before = frames_sent;
    if (type_before[id] || !vorl_dtype_exists(id)) continue;
    ++types;
    CHECK_EQ_ROW(vorl_dtype_get_info(id, NULL, 0, &info), VORL_OK, row);
    length = sample_length(&info);
    snprintf(row, sizeof row, "document %d, type %.*s", index, (int)info.name_len, info.name);
    CHECK_ROW(length <= sizeof sample, row);
    if (length > sizeof sample) continue;
    CHECK_EQ_ROW(vorl_router_log_bytes(router, id, sample, length), VORL_OK, row);
    CHECK_EQ_ROW(frames_sent, before + 1, row);
  }
  vorl_router_free(router);
  snprintf(row, sizeof row, "document %d", index);
  CHECK_ROW(types > 0, row);

  /* Gone again, so the next document starts from the same registry. */
  for (id = 0; id < ID_SCAN; ++id) {
    if (!type_before[id]) CHECK_EQ_ROW(vorl_dtype_remove(id), VORL_OK, row);
    if (!endpoint_before[id]) CHECK_EQ_ROW(vorl_endpoint_remove(id), VORL_OK, row);
  }
}

int main(int argc, char** argv) {
  static const char open_fence[] = "```json\n";
  char* readme;
  const char* at;
  int documents = 0;

  if (argc != 2 || (readme = read_file(argv[1])) == NULL) {
    fprintf(stderr, "usage: %s README.md\n", argv[0]);
    return 2;
  }
  for (at = strstr(readme, open_fence); at != NULL; at = strstr(at, open_fence)) {
    const char* json = at + strlen(open_fence);
    const char* end = strstr(json, "```");
    if (end == NULL) break;
    check_document(json, (size_t)(end - json), ++documents);
    at = end + 3;
  }
  free(readme);
  CHECK(documents > 0);
  if (harness_failures() != 0) {
    fprintf(stderr, "%d check(s) failed\n", harness_failures());
    return 1;
  }
  printf("%d schema document(s) of the README load and log from a default router\n", documents);
  return 0;
}
