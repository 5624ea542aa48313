// Stand-in for the tunnel engine in tests.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "version") == 0) {
        std::puts("sing-box version 1.12.0");
        return 0;
    }
    std::fputs("FATAL[0000] fake engine: unsupported command\n", stderr);
    return 1;
}
