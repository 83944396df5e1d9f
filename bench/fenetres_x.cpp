// Watches the display for top-level windows being mapped and prints, for each one, the
// monotonic time at which the server's notice arrived, the window and the process that owns
// it (_NET_WM_PID). The benchmark driver reads these lines: a window counts as shown when the
// X server says it was mapped, not when a poll happens to find it.
//
// Output: "pret" once the watch is in place, then "<seconds> <window> <pid>" per mapping.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <time.h>

#include <cstdio>

namespace {

double maintenant() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long pid_de(Display* ecran, Window fenetre, Atom net_wm_pid) {
    Atom type = None;
    int format = 0;
    unsigned long nombre = 0, reste = 0;
    unsigned char* valeur = nullptr;
    long pid = 0;
    if (XGetWindowProperty(ecran, fenetre, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &nombre, &reste,
                           &valeur) == Success &&
        valeur != nullptr && format == 32 && nombre == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(valeur));
    if (valeur != nullptr) XFree(valeur);
    return pid;
}

// A window that goes away between its mapping and the property read is not an error here.
int ignorer(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

int main() {
    Display* ecran = XOpenDisplay(nullptr);
    if (ecran == nullptr) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    XSetErrorHandler(ignorer);
    const Atom net_wm_pid = XInternAtom(ecran, "_NET_WM_PID", False);
    XSelectInput(ecran, DefaultRootWindow(ecran), SubstructureNotifyMask);
    XSync(ecran, False);
    std::printf("pret\n");
    std::fflush(stdout);
    for (;;) {
        XEvent evenement;
        XNextEvent(ecran, &evenement);
        if (evenement.type != MapNotify || evenement.xmap.override_redirect) continue;
        const double quand = maintenant();
        const Window fenetre = evenement.xmap.window;
        std::printf("%.6f 0x%lx %ld\n", quand, fenetre, pid_de(ecran, fenetre, net_wm_pid));
        std::fflush(stdout);
    }
}
