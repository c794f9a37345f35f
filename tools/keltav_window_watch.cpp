// Starts a program and watches how its top-level window comes onto an X display: every map
// and size change of the program's windows (from the X events, times after the start), then
// the window's pixels grabbed every 20 ms until it has been mapped for a while. Prints the
// first map (time, size, place), the first frame that is drawn (nine in ten of its 16x16 blocks
// within 3 levels of the settled window's) and the first frame that is whole (every block),
// then ends the program with SIGTERM. Used by tools/startup_window.sh.
//   keltav-window-watch [--seconds S] [--shots DIR] -- program [arguments]
// --shots writes each frame that differs from the one before as DIR/frame-<ms>.ppm.
// Plain Xlib: no JUCE in here, so that the watch itself costs the program nothing.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point startTime;

    double msSinceStart()
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - startTime).count();
    }

    int ignoreErrors (Display*, XErrorEvent*) { return 0; }

    long windowPid (Display* d, Window w)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        const auto atom = XInternAtom (d, "_NET_WM_PID", False);
        if (XGetWindowProperty (d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success
            && data != nullptr && items == 1 && format == 32)
            pid = (long) *reinterpret_cast<unsigned long*> (data);
        if (data != nullptr)
            XFree (data);
        return pid;
    }

    struct Place { int x = 0, y = 0, w = 0, h = 0; };

    Place placeOf (Display* d, Window w)
    {
        Place p;
        XWindowAttributes a {};
        if (XGetWindowAttributes (d, w, &a) == 0)
            return p;
        Window child = 0;
        XTranslateCoordinates (d, w, DefaultRootWindow (d), 0, 0, &p.x, &p.y, &child);
        p.w = a.width;
        p.h = a.height;
        return p;
    }

    // Mean of each channel over 16x16 blocks: small enough to keep for every frame, fine enough
    // to tell a half-drawn window from a whole one.
    struct Frame
    {
        double ms = 0;
        int w = 0, h = 0;
        std::vector<float> blocks;
        std::vector<unsigned char> rgb;   // only while it may be written out
    };

    bool grab (Display* d, Window w, Frame& f, bool keepPixels)
    {
        XWindowAttributes a {};
        if (XGetWindowAttributes (d, w, &a) == 0 || a.map_state != IsViewable)
            return false;
        f.ms = msSinceStart();
        XImage* image = XGetImage (d, w, 0, 0, (unsigned) a.width, (unsigned) a.height, AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        f.w = a.width;
        f.h = a.height;
        const int bw = (f.w + 15) / 16, bh = (f.h + 15) / 16;
        f.blocks.assign ((size_t) bw * (size_t) bh * 3, 0.0f);
        std::vector<int> counts ((size_t) bw * (size_t) bh, 0);
        if (keepPixels)
            f.rgb.resize ((size_t) f.w * (size_t) f.h * 3);
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x)
            {
                // 32 bits a pixel (a 24-bit display) is read straight; anything else through Xlib.
                const auto px = image->bits_per_pixel == 32
                    ? (unsigned long) reinterpret_cast<const uint32_t*> (image->data + (size_t) y * (size_t) image->bytes_per_line)[x]
                    : XGetPixel (image, x, y);
                const unsigned char c[3] = { (unsigned char) ((px >> 16) & 0xff), (unsigned char) ((px >> 8) & 0xff),
                                             (unsigned char) (px & 0xff) };
                const size_t b = (size_t) (y / 16) * (size_t) bw + (size_t) (x / 16);
                for (int k = 0; k < 3; ++k)
                    f.blocks[b * 3 + (size_t) k] += c[k];
                ++counts[b];
                if (keepPixels)
                    std::memcpy (&f.rgb[((size_t) y * (size_t) f.w + (size_t) x) * 3], c, 3);
            }
        for (size_t b = 0; b < counts.size(); ++b)
            for (size_t k = 0; k < 3; ++k)
                f.blocks[b * 3 + k] /= (float) std::max (1, counts[b]);
        XDestroyImage (image);
        return true;
    }

    float largestDifference (const Frame& a, const Frame& b)
    {
        if (a.w != b.w || a.h != b.h)
            return 255.0f;
        float most = 0.0f;
        for (size_t i = 0; i < a.blocks.size(); ++i)
            most = std::max (most, std::abs (a.blocks[i] - b.blocks[i]));
        return most;
    }

    // The share of a frame's blocks within 3 levels of the settled frame's (0 for another size):
    // a blank window, or one that shows the pixels it was mapped over, shares little of it.
    double shareOfSettled (const Frame& f, const Frame& settled)
    {
        if (f.w != settled.w || f.h != settled.h || f.blocks.empty())
            return 0.0;
        size_t same = 0;
        for (size_t b = 0; b + 2 < f.blocks.size(); b += 3)
            if (std::abs (f.blocks[b] - settled.blocks[b]) <= 3.0f && std::abs (f.blocks[b + 1] - settled.blocks[b + 1]) <= 3.0f
                && std::abs (f.blocks[b + 2] - settled.blocks[b + 2]) <= 3.0f)
                ++same;
        return (double) same / (double) (f.blocks.size() / 3);
    }

    void writePpm (const std::string& path, const Frame& f)
    {
        if (FILE* out = std::fopen (path.c_str(), "wb"))
        {
            std::fprintf (out, "P6\n%d %d\n255\n", f.w, f.h);
            std::fwrite (f.rgb.data(), 1, f.rgb.size(), out);
            std::fclose (out);
        }
    }
}

int main (int argc, char** argv)
{
    double seconds = 3.0;
    std::string shots;
    int first = 1;
    for (; first < argc; ++first)
    {
        const std::string a = argv[first];
        if (a == "--seconds" && first + 1 < argc)
            seconds = std::atof (argv[++first]);
        else if (a == "--shots" && first + 1 < argc)
            shots = argv[++first];
        else if (a == "--")
        {
            ++first;
            break;
        }
        else
            break;
    }
    if (first >= argc)
    {
        std::fprintf (stderr, "usage: keltav-window-watch [--seconds S] [--shots DIR] -- program [arguments]\n");
        return 2;
    }

    Display* d = XOpenDisplay (nullptr);
    if (d == nullptr)
    {
        std::fprintf (stderr, "keltav-window-watch: no display\n");
        return 2;
    }
    XSetErrorHandler (ignoreErrors);
    const Window root = DefaultRootWindow (d);
    XSelectInput (d, root, SubstructureNotifyMask);
    XSync (d, False);

    startTime = Clock::now();
    const pid_t child = fork();
    if (child == 0)
    {
        execvp (argv[first], argv + first);
        _exit (127);
    }

    std::set<Window> watched;
    Window top = 0;
    Place firstMap;
    double firstMapMs = -1, lastFrameMs = -1e9;
    std::vector<Frame> frames;
    Frame previous;
    int status = 0;
    bool exited = false;

    while (true)
    {
        while (XPending (d) > 0)
        {
            XEvent e;
            XNextEvent (d, &e);
            const double t = msSinceStart();
            if (e.type == CreateNotify && e.xcreatewindow.parent == root && ! e.xcreatewindow.override_redirect)
            {
                watched.insert (e.xcreatewindow.window);
                XSelectInput (d, e.xcreatewindow.window, StructureNotifyMask);
            }
            else if (e.type == MapNotify && watched.count (e.xmap.window) > 0 && e.xmap.event == e.xmap.window)
            {
                if (windowPid (d, e.xmap.window) != (long) child)
                    continue;
                const auto p = placeOf (d, e.xmap.window);
                std::printf ("%8.1f ms  map        %dx%d at %d,%d\n", t, p.w, p.h, p.x, p.y);
                if (top == 0)
                {
                    top = e.xmap.window;
                    firstMap = p;
                    firstMapMs = t;
                }
            }
            else if (e.type == UnmapNotify && e.xunmap.window == top && e.xunmap.event == top)
                std::printf ("%8.1f ms  unmap\n", t);
            else if (e.type == ConfigureNotify && watched.count (e.xconfigure.window) > 0 && e.xconfigure.event == e.xconfigure.window
                     && (top == 0 || e.xconfigure.window == top) && windowPid (d, e.xconfigure.window) == (long) child)
                // Before the map the program's own moves; after it, the size as the manager left it.
                std::printf ("%8.1f ms  configure  %dx%d at %d,%d%s%s\n", t, e.xconfigure.width, e.xconfigure.height,
                             e.xconfigure.x, e.xconfigure.y, top == 0 ? " (not mapped)" : "",
                             e.xconfigure.send_event ? " (from the window manager)" : "");
        }

        if (waitpid (child, &status, WNOHANG) == child)
        {
            exited = true;
            std::printf ("%8.1f ms  the program ended (status %d)\n", msSinceStart(), status);
            break;
        }

        const double now = msSinceStart();
        if (top != 0 && now - lastFrameMs >= 20.0)
        {
            lastFrameMs = now;
            Frame f;
            if (grab (d, top, f, ! shots.empty()))
            {
                if (! shots.empty() && largestDifference (f, previous) > 0.0f)
                    writePpm (shots + "/frame-" + std::to_string ((int) f.ms) + ".ppm", f);
                f.rgb.clear();
                f.rgb.shrink_to_fit();
                previous = f;
                frames.push_back (std::move (f));
            }
        }
        if (top != 0 && now - firstMapMs >= seconds * 1000.0)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    if (top != 0 && ! frames.empty())
    {
        // The settled window: a last grab once everything had its time.
        Frame settled;
        if (grab (d, top, settled, ! shots.empty()))
        {
            if (! shots.empty())
                writePpm (shots + "/settled.ppm", settled);
            double drawnMs = -1, wholeMs = -1;
            for (const auto& f : frames)
            {
                if (drawnMs < 0 && shareOfSettled (f, settled) >= 0.9)
                    drawnMs = f.ms;
                if (wholeMs < 0 && largestDifference (f, settled) <= 3.0f)
                    wholeMs = f.ms;
            }
            const auto now = placeOf (d, top);
            std::printf ("%d frames grabbed; settled %dx%d at %d,%d\n", (int) frames.size(), now.w, now.h, now.x, now.y);
            // One line for scripts: first map ms, its size and place, first drawn ms, first whole ms, settled size and place.
            std::printf ("RESULT %.0f %dx%d %d,%d %.0f %.0f %dx%d %d,%d\n", firstMapMs, firstMap.w, firstMap.h, firstMap.x,
                         firstMap.y, drawnMs, wholeMs, now.w, now.h, now.x, now.y);
        }
    }
    else
        std::printf ("RESULT -1 0x0 0,0 -1 -1 0x0 0,0\n");
    std::fflush (stdout);

    if (! exited)
    {
        kill (child, SIGTERM);
        waitpid (child, &status, 0);
    }
    XCloseDisplay (d);
    return top != 0 ? 0 : 1;
}
