// Test helper: reports its own process id and image base, then waits to be ended (at most a minute).

#include <windows.h>

#include <cstdio>

int main() {
    std::printf("pid %lu base %08lX\n", static_cast<unsigned long>(::GetCurrentProcessId()),
                static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(::GetModuleHandleW(nullptr))));
    std::fflush(stdout);
    ::Sleep(60000);
    return 0;
}
