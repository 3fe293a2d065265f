// Stand-in for the dashboard process: the bridge only checks that a process of this name runs.
// Usage: HalvaneWPF.exe [seconds]   (without an argument it runs until it is ended)

#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && std::atoi(argv[1]) <= 0)) {
        std::fputs("usage: HalvaneWPF.exe [seconds]\n", stdout);
        return 2;
    }
    const DWORD lifetimeMs = argc == 2 ? static_cast<DWORD>(std::atoi(argv[1])) * 1000u : INFINITE;
    ::Sleep(lifetimeMs);
    return 0;
}
