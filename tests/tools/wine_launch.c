/* Test launcher run under Wine: starts a program with an exact raw command line, which no
 * shell or argv translation could deliver, and returns the program's exit code.
 *   wine_launch.exe HEX(UTF-8 application path) HEX(UTF-8 command line)
 * Standard input, output and error are passed through. */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static char* Unhex(const char* s) {
    size_t n = strlen(s) / 2;
    char* out = (char*)calloc(n + 1, 1);
    if (!out) exit(122);
    for (size_t i = 0; i < n; ++i) {
        char pair[3] = {s[2 * i], s[2 * i + 1], 0};
        out[i] = (char)strtol(pair, NULL, 16);
    }
    return out;
}

static wchar_t* Widen(const char* s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, NULL, 0);
    wchar_t* out = (wchar_t*)calloc((size_t)n + 1, sizeof(wchar_t));
    if (!out) exit(122);
    MultiByteToWideChar(CP_UTF8, 0, s, -1, out, n);
    return out;
}

int main(int argc, char** argv) {
    if (argc != 3) return 120;
    wchar_t* app = Widen(Unhex(argv[1]));
    wchar_t* line = Widen(Unhex(argv[2]));
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(app, line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) return 121;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return (int)code;
}
