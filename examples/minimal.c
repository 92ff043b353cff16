/* The smallest useful C program on libquarvel: loads a module, prints what it knows about it and
 * writes the whole song to standard output as raw 16-bit stereo PCM at 48 kHz (the same bytes as
 * examples/minimal.cpp).
 *
 *   cc -std=c99 minimal.c $(pkg-config --cflags --libs libquarvel) -o minimal-c
 *   ./minimal-c song.mod > song.raw
 */
#include <quarvel/quarvel.h>

#include <stdio.h>

int main(int argc, char **argv) {
  quarvel_error error;
  char *message = NULL;
  char *title = NULL;
  double duration = 0.0;
  int16_t buffer[1024 * 2];
  size_t frames = 0;
  quarvel_module *mod;

  if (argc != 2) {
    fprintf(stderr, "usage: %s MODULE > out.raw\n", argv[0]);
    return 2;
  }
  mod = quarvel_module_create_from_file(argv[1], NULL, NULL, NULL, 0, &error, &message);
  if (!mod) {
    fprintf(stderr, "error: %s (%d)\n", message ? message : "?", (int)error);
    quarvel_free(message);
    return 1;
  }
  quarvel_module_metadata(mod, "title", &title);
  quarvel_module_duration_seconds(mod, &duration);
  fprintf(stderr, "title: %s\nduration: %g s\n", title, duration);
  quarvel_free(title);
  while (quarvel_module_render_interleaved_int16(mod, 48000, 1024, 2, buffer, &frames) == QUARVEL_OK && frames > 0)
    fwrite(buffer, sizeof buffer[0], frames * 2, stdout);
  quarvel_module_destroy(mod);
  return 0;
}
