// The Windows side of the platform layer. Our strings are UTF-8; every path
// is converted to UTF-16 at the API boundary, so folder names with Danish
// letters work whatever the system's code page is.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

#include "platform/platform.h"

#include <atomic>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace qx::platform {

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// A full path past the classic 260-character limit in the form the file
// functions take at any length ("\\?\C:\..." or "\\?\UNC\server\..."), so a name
// of 255 characters saves also in a deep program folder. Such paths are not
// normalised by the system, which is why they are only used for paths we
// built ourselves from the program folder and a checked name.
std::wstring longPath(const std::wstring& p) {
    if (p.size() < 248 || p.rfind(L"\\\\?\\", 0) == 0) return p;
    if (p.size() > 2 && p[1] == L':' && p[2] == L'\\') return L"\\\\?\\" + p;
    if (p.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + p.substr(2);
    return p;
}

// The system's message for an error code, in the user's language, without
// the line break FormatMessage ends it with.
std::string errorText(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    if (text.empty()) return "error " + std::to_string(code);
    return narrow(text);
}

// "<op> <path>: <reason>", the form the page shows for a failed save.
std::string opError(const char* op, const std::string& path, DWORD code) {
    return std::string(op) + " " + path + ": " + errorText(code);
}

std::string envVar(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return "";
    std::wstring w(n, L'\0');
    n = GetEnvironmentVariableW(name, w.data(), n);
    w.resize(n);
    return narrow(w);
}

// Quotes one argument so that the C runtime's command-line parser (the one
// every program built with it, Edge and Chrome included, uses) gives it back
// unchanged: blanks stay inside one argument, quotes and the backslashes
// before them are escaped.
void appendQuoted(std::wstring& cmd, const std::wstring& arg) {
    if (!cmd.empty()) cmd += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            cmd.append(backslashes * 2 + 1, L'\\');
        else
            cmd.append(backslashes, L'\\');
        backslashes = 0;
        cmd += c;
    }
    // Backslashes before the closing quote are doubled so it stays a quote.
    cmd.append(backslashes * 2, L'\\');
    cmd += L'"';
}

// Starts `program` (a full path) with `args`. The process handle is returned
// open, or null when the process could not be started.
HANDLE start(const std::wstring& program, const std::vector<std::string>& args) {
    std::wstring cmd;
    appendQuoted(cmd, program);
    for (const auto& a : args) appendQuoted(cmd, widen(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// A program of the system by its full path: never one that happens to lie in
// the current folder or on PATH.
std::wstring systemProgram(bool windowsFolder, const wchar_t* name) {
    wchar_t dir[MAX_PATH];
    UINT n = windowsFolder ? GetWindowsDirectoryW(dir, MAX_PATH) : GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return name;
    std::wstring path(dir, n);
    if (path.back() != L'\\') path += L'\\';
    return path + name;
}

void startDetached(const std::wstring& program, const std::vector<std::string>& args) {
    if (HANDLE h = start(program, args)) CloseHandle(h);
}

// GetFinalPathNameByHandleW answers in the \\?\ form; the program directory
// is shown to the user and joined with names, so it takes the usual form.
std::wstring plainPath(std::wstring p) {
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + p.substr(8);
    if (p.rfind(L"\\\\?\\", 0) == 0) return p.substr(4);
    return p;
}

std::wstring resolveLinks(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return path;
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            out = path;
            break;
        }
        if (n < out.size()) {
            out.resize(n);
            out = plainPath(out);
            break;
        }
        out.assign(n + 1, L'\0');
    }
    CloseHandle(h);
    return out;
}

bool ascii(char c, char upper) { return c == upper || c == upper - 'A' + 'a'; }

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 (the digits also as the superscripts
// the system counts as digits), CONIN$ and CONOUT$: names the system opens as
// a device in every folder, whatever extension follows.
bool deviceName(const std::string& stem) {
    auto is = [&](const char* word) {
        std::size_t n = std::char_traits<char>::length(word);
        if (stem.size() != n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (!ascii(stem[i], word[i]) && stem[i] != word[i]) return false;
        return true;
    };
    for (const char* w : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (is(w)) return true;
    if (stem.size() < 4) return false;
    std::string head = stem.substr(0, 3), digit = stem.substr(3);
    bool comOrLpt = (ascii(head[0], 'C') && ascii(head[1], 'O') && ascii(head[2], 'M')) ||
                    (ascii(head[0], 'L') && ascii(head[1], 'P') && ascii(head[2], 'T'));
    if (!comOrLpt) return false;
    if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";  // ¹ ² ³
}

}  // namespace

std::string exeDir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return ".";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768) return ".";
        path.resize(path.size() * 2);
    }
    path = resolveLinks(path);
    auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return ".";
    // "C:\logbook.exe" lies in "C:\", not in "C:".
    if (slash == 2 && path[1] == L':') return narrow(path.substr(0, 3));
    return narrow(path.substr(0, slash));
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '\\' || dir.back() == '/' ? dir + name : dir + "\\" + name;
}

std::vector<std::string> browsers() {
    std::vector<std::string> out;
    for (const wchar_t* var : {L"ProgramFiles(x86)", L"ProgramFiles", L"LocalAppData"}) {
        std::string base = envVar(var);
        if (base.empty()) continue;
        out.push_back(joinPath(base, "Microsoft\\Edge\\Application\\msedge.exe"));
        out.push_back(joinPath(base, "Google\\Chrome\\Application\\chrome.exe"));
    }
    return out;
}

bool fileExists(const std::string& path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

namespace {

std::atomic<DWORD> waitedFor{0};

// Manual-reset: every waitForStop after a request returns.
HANDLE stopEvent() {
    static HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return ev;
}

BOOL WINAPI onConsoleEvent(DWORD) {
    SetEvent(stopEvent());
    // Returning lets the system end the process; the main thread ends it
    // first, in order, within the grace the system gives.
    Sleep(5000);
    return TRUE;
}

BOOL CALLBACK closeIfOwned(HWND w, LPARAM pid) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == static_cast<DWORD>(pid) && IsWindowVisible(w)) PostMessageW(w, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

bool runAndWait(const std::string& program, const std::vector<std::string>& args) {
    HANDLE h = start(widen(program), args);
    if (!h) return false;
    waitedFor = GetProcessId(h);
    WaitForSingleObject(h, INFINITE);
    waitedFor = 0;
    CloseHandle(h);
    return true;
}

void closeWaitedPrograms() {
    // Asked as the user's close button asks, so that the browser saves its
    // stores.
    if (DWORD pid = waitedFor; pid != 0) EnumWindows(closeIfOwned, static_cast<LPARAM>(pid));
}

void holdStopRequests() {
    stopEvent();
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void waitForStop() { WaitForSingleObject(stopEvent(), INFINITE); }

void requestStop() { SetEvent(stopEvent()); }

void openDefault(const std::string& url) {
    startDetached(systemProgram(false, L"rundll32.exe"), {"url.dll,FileProtocolHandler", url});
}

void openFolder(const std::string& path) { startDetached(systemProgram(true, L"explorer.exe"), {path}); }

void timerResolution() {
    // Looked up by name so that the program starts where winmm is missing;
    // failing, keying runs at the default resolution.
    static std::once_flag once;
    std::call_once(once, [] {
        HMODULE winmm = LoadLibraryW(L"winmm.dll");
        if (!winmm) return;
        using beginPeriod = UINT(WINAPI*)(UINT);
        auto f = reinterpret_cast<beginPeriod>(reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
        if (f) f(1);
    });
}

void timeCriticalThread() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL); }

// Windows boosts a thread that holds up a higher-priority one by itself.
struct priorityMutex::impl {
    std::mutex m;
};

priorityMutex::priorityMutex() : m_(std::make_unique<impl>()) {}
priorityMutex::~priorityMutex() = default;
void priorityMutex::lock() { m_->m.lock(); }
void priorityMutex::unlock() { m_->m.unlock(); }

std::tm localTime(std::time_t t) {
    std::tm r{};
    localtime_s(&r, &t);
    return r;
}

std::string wsjtxCall3Path() {
    std::string local = envVar(L"LOCALAPPDATA");
    if (local.empty()) return "";
    return joinPath(local, "WSJT-X\\CALL3.TXT");
}

std::string lastErrorText() { return errorText(GetLastError()); }

bool fileNameAllowed(const std::string& name) {
    if (name.empty()) return false;
    // The system drops trailing dots and blanks, so "x." would land in "x",
    // and "CON ." in the console.
    if (name.back() == '.' || name.back() == ' ') return false;
    if (widen(name).size() > 255) return false;
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    return !deviceName(stem);
}

void makeDirs(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(widen(path)), ec);
}

void removeTempFiles(const std::string& folder) {
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(longPath(widen(joinPath(folder, "*"))).c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = narrow(fd.cFileName);
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && isTempFileName(name))
            DeleteFileW(longPath(widen(joinPath(folder, name))).c_str());
    } while (FindNextFileW(f, &fd));
    FindClose(f);
}

bool readFile(const std::string& path, std::string& out) {
    HANDLE h = CreateFileW(longPath(widen(path)).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    out.clear();
    char buf[65536];
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        out.append(buf, got);
    }
    CloseHandle(h);
    return ok;
}

namespace {

class windowsFile final : public regularFile {
public:
    windowsFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
    ~windowsFile() override { CloseHandle(h_); }

    bool size(std::uint64_t& out, std::string& err) override {
        LARGE_INTEGER n;
        if (!GetFileSizeEx(h_, &n)) return fail("stat", err);
        out = static_cast<std::uint64_t>(n.QuadPart);
        return true;
    }
    bool readAt(std::uint64_t offset, std::size_t n, std::string& out, std::string& err) override {
        out.resize(n);
        std::size_t got = 0;
        while (got < n) {
            OVERLAPPED at = place(offset + got);
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30)), done = 0;
            if (!ReadFile(h_, out.data() + got, chunk, &done, &at)) {
                if (GetLastError() == ERROR_HANDLE_EOF) break;
                return fail("read", err);
            }
            if (done == 0) break;
            got += done;
        }
        out.resize(got);
        return true;
    }
    bool writeAt(std::uint64_t offset, const std::string& bytes, std::string& err) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            OVERLAPPED at = place(offset + done);
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30)), put = 0;
            if (!WriteFile(h_, bytes.data() + done, chunk, &put, &at)) return fail("write", err);
            if (put == 0) return fail("write", err, ERROR_WRITE_FAULT);
            done += put;
        }
        return true;
    }
    bool truncate(std::uint64_t size, std::string& err) override {
        FILE_END_OF_FILE_INFO eof{};
        eof.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
        if (!SetFileInformationByHandle(h_, FileEndOfFileInfo, &eof, sizeof eof)) return fail("truncate", err);
        return true;
    }
    bool sync(std::string& err) override {
        if (!beforeSync(path_)) return fail("sync", err, ERROR_WRITE_FAULT);
        if (!FlushFileBuffers(h_)) return fail("sync", err);
        return true;
    }

private:
    static OVERLAPPED place(std::uint64_t offset) {
        OVERLAPPED o{};
        o.Offset = static_cast<DWORD>(offset);
        o.OffsetHigh = static_cast<DWORD>(offset >> 32);
        return o;
    }
    bool fail(const char* op, std::string& err, DWORD code = 0) {
        err = opError(op, path_, code ? code : GetLastError());
        return false;
    }
    HANDLE h_;
    std::string path_;
};

}  // namespace

openResult openRegular(const std::string& path, bool forWriting, std::unique_ptr<regularFile>& out, bool& created,
                       std::string& err) {
    created = false;
    std::wstring wide = longPath(widen(path));
    // A reparse point (a symbolic link, a junction) is opened as itself, never
    // followed, and then refused like a folder or a device.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(wide.c_str(), forWriting ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, share, nullptr,
                           forWriting ? OPEN_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (!forWriting && (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)) return openResult::missing;
        err = opError("open", path, e);
        return openResult::failed;
    }
    bool isNew = forWriting && GetLastError() != ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        bool link = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        CloseHandle(h);
        err = "open " + path + ": " + (link ? "a symbolic link" : "not a regular file");
        return openResult::failed;
    }
    created = isNew;
    out = std::make_unique<windowsFile>(h, path);
    return openResult::opened;
}

bool syncFolder(const std::string&, std::string&) { return true; }

renameResult renameNoReplace(const std::string& from, const std::string& to, std::string& err) {
    if (MoveFileExW(longPath(widen(from)).c_str(), longPath(widen(to)).c_str(), MOVEFILE_WRITE_THROUGH))
        return renameResult::renamed;
    DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return renameResult::taken;
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return renameResult::missing;
    err = opError("rename", from, e);
    return renameResult::failed;
}

status writeFile(const std::string& path, const std::string& bytes) {
    bool given = false;
    return writeFileFrom(path, [&](std::string_view& piece) {
        if (given) return false;
        piece = bytes;
        given = true;
        return true;
    });
}

status writeFileFrom(const std::string& path, const std::function<bool(std::string_view& piece)>& next) {
    auto slash = path.find_last_of("\\/");
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::wstring target = longPath(widen(path));
    std::wstring tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    // A name already taken (another save at this moment) gets a new draw.
    for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = longPath(widen(joinPath(dir, tempFileName())));
        h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        // Report the target: the temporary name means nothing to the operator.
        return status::fail(opError("open", path, GetLastError()));
    }
    DWORD failure = 0;
    const char* op = "write";
    for (std::string_view piece; !failure && next(piece);) {
        const char* p = piece.data();
        std::size_t left = piece.size();
        while (left > 0) {
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
            DWORD done = 0;
            if (!WriteFile(h, p, chunk, &done, nullptr)) {
                failure = GetLastError();
                break;
            }
            if (done == 0) {
                failure = ERROR_WRITE_FAULT;
                break;
            }
            p += done;
            left -= done;
        }
    }
    if (!failure && !beforeSync(path)) failure = ERROR_WRITE_FAULT;
    if (!failure && !FlushFileBuffers(h)) failure = GetLastError();
    if (!CloseHandle(h) && !failure) failure = GetLastError();
    if (!failure && !MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = GetLastError();
        op = "rename";
    }
    if (failure) {
        DeleteFileW(tmp.c_str());
        return status::fail(opError(op, path, failure));
    }
    return {};
}

std::vector<std::string> ownAddresses() {
    std::vector<std::string> out;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return out;
    std::vector<char> buf(16384);
    DWORD got = 0;
    if (WSAIoctl(s, SIO_ADDRESS_LIST_QUERY, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr,
                 nullptr) == 0) {
        auto* list = reinterpret_cast<SOCKET_ADDRESS_LIST*>(buf.data());
        for (INT i = 0; i < list->iAddressCount; ++i) {
            const SOCKADDR* sa = list->Address[i].lpSockaddr;
            if (!sa || sa->sa_family != AF_INET) continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
            const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
            out.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                          std::to_string(b[3]));
        }
    }
    closesocket(s);
    return out;
}

void allowQuickRebind(long long handle) {
    // Windows binds over lingering connections by itself. SO_REUSEADDR would
    // let a second program bind the same port and take requests meant for
    // this one; exclusive use keeps the port ours and the single-instance
    // check sound.
    BOOL one = TRUE;
    setsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
               sizeof one);
}

}  // namespace qx::platform
