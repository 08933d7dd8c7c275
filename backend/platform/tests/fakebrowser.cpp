// A stand-in for Edge or Chrome in the Windows tests. It writes the
// arguments it was started with, as Chrome's own parser (CommandLineToArgvW)
// splits its command line, to args.txt beside itself, one per line in UTF-8,
// and then stays open like a browser window until a file named "close"
// appears beside it (or a minute passes).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

int main() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self, n);
    dir.resize(dir.find_last_of(L'\\') + 1);

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string text;
    for (int i = 1; i < argc; ++i) text += utf8(argv[i]) + "\n";
    // Written whole, then renamed: the test never reads half a list.
    std::wstring tmp = dir + L"args.tmp", done = dir + L"args.txt";
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
    MoveFileExW(tmp.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING);

    std::wstring close = dir + L"close";
    for (int i = 0; i < 1200 && GetFileAttributesW(close.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    return 0;
}
