// SPDX-License-Identifier: MIT
// Reads one screen pixel straight from the X server, fast enough to time a
// colour change to the millisecond: a 1x1 XGetImage of the root window,
// polled every millisecond. A screenshot tool would be slower than what it
// measures.
//
//   pixel_probe read X Y
//       prints the pixel's colour as RRGGBB.
//   pixel_probe wait X Y RRGGBB [--create PATH | --remove PATH] [--timeout-ms N]
//       takes the time, then creates PATH (empty, must not exist) or removes
//       it, then polls until the pixel shows RRGGBB; prints the milliseconds
//       from that first time stamp, so one clock covers both the file change
//       and the screen. Exit status 1 on timeout (default 10000 ms), with the
//       colour last seen on stderr; 2 on a usage or system error. With
//       --wall it prints the wall-clock time instead (ms since 1970) at which
//       the pixel was seen in that colour, to hold against a file's times.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "pixel_probe: %s\n", what.c_str());
    std::exit(2);
}

[[noreturn]] void usage() {
    die("usage: pixel_probe read X Y | pixel_probe wait X Y RRGGBB [--create PATH | --remove PATH] "
        "[--timeout-ms N] [--wall]");
}

double nowMs(clockid_t clock = CLOCK_MONOTONIC) {
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

long number(const char* text) {
    char* end;
    errno = 0;
    const long n = std::strtol(text, &end, 0);
    if (errno || end == text || *end) die(std::string("not a number: ") + text);
    return n;
}

// One channel of a TrueColor pixel, scaled to 8 bits whatever its mask.
unsigned channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
}

class RootPixels {
public:
    RootPixels() : display_(XOpenDisplay(nullptr)) {
        if (!display_) die("cannot open the display (is DISPLAY set?)");
        root_ = DefaultRootWindow(display_);
        XWindowAttributes attributes;
        XGetWindowAttributes(display_, root_, &attributes);
        visual_ = attributes.visual;
        if (visual_->c_class != TrueColor) die("the root window's visual is not TrueColor");
        width_ = attributes.width;
        height_ = attributes.height;
    }
    ~RootPixels() { XCloseDisplay(display_); }
    RootPixels(const RootPixels&) = delete;
    RootPixels& operator=(const RootPixels&) = delete;

    bool contains(long x, long y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    // 0xRRGGBB of the pixel the screen shows at (x, y).
    unsigned long rgb(int x, int y) {
        XImage* image = XGetImage(display_, root_, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) die("XGetImage failed");
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return channel(pixel, visual_->red_mask) << 16 | channel(pixel, visual_->green_mask) << 8
               | channel(pixel, visual_->blue_mask);
    }

private:
    Display* display_;
    Window root_;
    Visual* visual_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) usage();
    const std::string command = argv[1];
    const long x = number(argv[2]);
    const long y = number(argv[3]);
    RootPixels screen;
    if (!screen.contains(x, y)) die("the point " + std::to_string(x) + "," + std::to_string(y) + " is off the screen");

    if (command == "read") {
        if (argc != 4) usage();
        std::printf("%06lX\n", screen.rgb(x, y));
        return 0;
    }
    if (command != "wait" || argc < 5) usage();
    char* end;
    const unsigned long want = std::strtoul(argv[4], &end, 16);
    if (std::strlen(argv[4]) != 6 || *end) die(std::string("not a colour RRGGBB: ") + argv[4]);
    const char* create = nullptr;
    const char* remove = nullptr;
    long timeoutMs = 10000;
    bool wall = false;
    for (int i = 5; i < argc; i += 2) {
        if (std::string(argv[i]) == "--wall") {
            wall = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) usage();
        const std::string option = argv[i];
        if (option == "--create" && !remove)
            create = argv[i + 1];
        else if (option == "--remove" && !create)
            remove = argv[i + 1];
        else if (option == "--timeout-ms")
            timeoutMs = number(argv[i + 1]);
        else
            usage();
    }

    const double start = nowMs();
    if (create) {
        const int fd = open(create, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) die(std::string("cannot create ") + create + ": " + std::strerror(errno));
        close(fd);
    } else if (remove && unlink(remove) != 0) {
        die(std::string("cannot remove ") + remove + ": " + std::strerror(errno));
    }
    const timespec pause{0, 1000000};
    unsigned long seen;
    while ((seen = screen.rgb(x, y)) != want) {
        if (nowMs() - start > timeoutMs) {
            std::fprintf(stderr, "pixel_probe: timeout after %ld ms: the pixel is %06lX, not %06lX\n", timeoutMs, seen,
                         want);
            return 1;
        }
        nanosleep(&pause, nullptr);
    }
    std::printf("%.1f\n", wall ? nowMs(CLOCK_REALTIME) : nowMs() - start);
    return 0;
}
