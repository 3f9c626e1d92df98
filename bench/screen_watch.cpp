// What a person sees, for the desktop launch benchmark: watches an X screen from before a program starts and
// prints, in seconds since the epoch (the clock of `date +%s.%N`):
//   "screen_window T left top right bottom"  the first picture in which something on screen differs from the
//                       screen before the start (the window went on screen), and the box that differs (right and
//                       bottom exclusive);
//   "screen_content T"  the first picture in which that window, below its title area, holds more than one
//                       colour (its page drew something: a page or web view not drawn yet is one flat colour).
//   "screen_flat T"     with a watch after the content: the first later picture in which the window's page area
//                       is one flat colour again (what was drawn went away, as when a page is replaced by an
//                       empty one before it draws again);
//   "screen_changes N L"  with a watch after the content: how many later pictures of the window differed from
//                       the one before, and how many seconds after the content the last of them came (0 without).
// Prints "ready" once it holds the picture to compare with, and ends after "screen_content" (or that many
// seconds after it, for the watch after the content) or at its limit.
// With QUENRIFT_SCREEN_PICTURES naming a folder, those pictures are kept there, cut to the window, as
// window.ppm, content.ppm and flat.ppm, so that a person can see what the window showed.
// It looks at the screen whenever the X server reports a change (the DAMAGE extension), not on a timer.
// A watch after the content of -1 seconds lasts until the watch is told to stop (SIGTERM or SIGINT); it then
// looks at the screen once more before it reports.
//   screen_watch [limit in seconds, default 60] [seconds to watch after the content, default 0]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

volatile sig_atomic_t told_to_stop = 0;
void on_stop(int) { told_to_stop = 1; }

double now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Box {
  int left, top, right, bottom;  // right and bottom exclusive; empty when right <= left
  bool empty() const { return right <= left || bottom <= top; }
};

// Where the picture differs from the one before the start.
Box changed(const XImage* image, const std::vector<uint32_t>& before) {
  Box box{image->width, image->height, 0, 0};
  for (int y = 0; y < image->height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line);
    const uint32_t* old = before.data() + std::size_t(y) * image->width;
    for (int x = 0; x < image->width; ++x) {
      if (((row[x] ^ old[x]) & 0xffffff) == 0) continue;
      if (x < box.left) box.left = x;
      if (x >= box.right) box.right = x + 1;
      if (y < box.top) box.top = y;
      box.bottom = y + 1;
    }
  }
  return box;
}

// Whether the window's page area holds more than its flat background: the share of pixels that differ from
// its most common colour. The top is the title and menu bars; a few pixels at the edges are the frame.
bool holds_content(const XImage* image, const Box& window) {
  const int top = window.top + 120, left = window.left + 8, right = window.right - 8, bottom = window.bottom - 8;
  if (right - left < 100 || bottom - top < 100) return false;
  std::unordered_map<uint32_t, int> counts;
  int total = 0;
  for (int y = top; y < bottom; y += 2) {
    const auto* row = reinterpret_cast<const uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line);
    for (int x = left; x < right; x += 2) {
      ++counts[row[x] & 0xffffff];
      ++total;
    }
  }
  int most = 0;
  for (const auto& [colour, count] : counts)
    if (count > most) most = count;
  return double(total - most) / total > 0.01;
}

// A part of the screen's picture, copied as RGB bytes; written out once the watch is over, so that writing
// files never delays its look at the next change.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

// The pixels inside the box, row by row, for comparing one picture of the window with the next.
std::vector<uint32_t> window_pixels(const XImage* image, const Box& box) {
  std::vector<uint32_t> pixels;
  pixels.reserve(std::size_t(box.right - box.left) * (box.bottom - box.top));
  for (int y = box.top; y < box.bottom; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line);
    for (int x = box.left; x < box.right; ++x) pixels.push_back(row[x] & 0xffffff);
  }
  return pixels;
}

Picture cut(const XImage* image, const Box& box) {
  Picture picture{box.right - box.left, box.bottom - box.top, {}};
  const std::vector<uint32_t> pixels = window_pixels(image, box);
  picture.rgb.reserve(pixels.size() * 3);
  for (uint32_t pixel : pixels) {
    picture.rgb.push_back((pixel >> 16) & 0xff);
    picture.rgb.push_back((pixel >> 8) & 0xff);
    picture.rgb.push_back(pixel & 0xff);
  }
  return picture;
}

// As a binary PPM file; a failure to write is only reported.
void keep_picture(const Picture& picture, const std::string& path) {
  if (picture.rgb.empty()) return;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "screen_watch: cannot write %s\n", path.c_str());
    return;
  }
  std::fprintf(file, "P6\n%d %d\n255\n", picture.width, picture.height);
  std::fwrite(picture.rgb.data(), 1, picture.rgb.size(), file);
  std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  const double limit = argc > 1 ? std::atof(argv[1]) : 60.0;
  const double after = argc > 2 ? std::atof(argv[2]) : 0.0;
  struct sigaction stop{};
  stop.sa_handler = on_stop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "screen_watch: cannot open the display\n");
    return 2;
  }
  int damage_event = 0, damage_error = 0;
  if (!XShmQueryExtension(display) || !XDamageQueryExtension(display, &damage_event, &damage_error)) {
    std::fprintf(stderr, "screen_watch: the X server lacks MIT-SHM or DAMAGE\n");
    return 2;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                  nullptr, &segment, width, height);
  if (image == nullptr || image->bits_per_pixel != 32) {
    std::fprintf(stderr, "screen_watch: needs a screen of 32 bits per pixel\n");
    return 2;
  }
  segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  XShmAttach(display, &segment);
  XSync(display, False);
  shmctl(segment.shmid, IPC_RMID, nullptr);  // gone once both sides detach

  Damage damage = XDamageCreate(display, root, XDamageReportNonEmpty);
  XShmGetImage(display, root, image, 0, 0, AllPlanes);
  std::vector<uint32_t> before(std::size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      before[std::size_t(y) * width + x] =
          reinterpret_cast<const uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line)[x];
  std::printf("ready\n");
  std::fflush(stdout);

  const char* pictures = std::getenv("QUENRIFT_SCREEN_PICTURES");
  const std::string kept = pictures != nullptr ? pictures : "";
  Picture first, drawn, flat;
  double end = now() + limit;
  bool window_seen = false, content_seen = false, flat_seen = false;
  int changes = 0;
  double content_at = 0, last_change = 0;
  std::vector<uint32_t> last;  // the window's last picture once its content was seen
  Box shown{};
  // Looks at the screen as it is now; true once the watch is over.
  auto look = [&]() {
    const double at = now();
    XShmGetImage(display, root, image, 0, 0, AllPlanes);
    if (content_seen) {
      std::vector<uint32_t> now_shown = window_pixels(image, shown);
      if (now_shown == last) return false;
      last = std::move(now_shown);
      ++changes;
      last_change = at - content_at;
      if (!flat_seen && !holds_content(image, shown)) {
        flat_seen = true;
        std::printf("screen_flat %.6f\n", at);
        std::fflush(stdout);
        if (!kept.empty()) flat = cut(image, shown);
      }
      return false;
    }
    const Box window = changed(image, before);
    if (window.empty()) return false;
    if (!window_seen) {
      window_seen = true;
      std::printf("screen_window %.6f %d %d %d %d\n", at, window.left, window.top, window.right, window.bottom);
      std::fflush(stdout);
      if (!kept.empty()) first = cut(image, window);
    }
    if (!holds_content(image, window)) return false;
    std::printf("screen_content %.6f\n", at);
    std::fflush(stdout);
    if (!kept.empty()) drawn = cut(image, window);
    if (after == 0) return true;
    content_seen = true;
    content_at = at;
    shown = window;
    last = window_pixels(image, shown);
    if (after > 0) end = at + after;
    return false;
  };
  while (now() < end) {
    if (told_to_stop) {
      look();  // once more, whatever the X server reported last
      break;
    }
    if (XPending(display) == 0) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != damage_event + XDamageNotify) continue;
    // Drop the changes reported so far; later changes report again.
    XDamageSubtract(display, damage, None, None);
    if (look()) break;
  }
  if (content_seen) std::printf("screen_changes %d %.3f\n", changes, last_change);
  if (!kept.empty()) {
    keep_picture(first, kept + "/window.ppm");
    keep_picture(drawn, kept + "/content.ppm");
    keep_picture(flat, kept + "/flat.ppm");
  }
  XDamageDestroy(display, damage);
  XShmDetach(display, &segment);
  shmdt(segment.shmaddr);
  XCloseDisplay(display);
  return 0;
}
