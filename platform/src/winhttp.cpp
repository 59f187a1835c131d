#include <winhttp.h>

#include <platform/testing.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/src/call_journal.h"
#include "platform/src/fault_injection.h"
#include "platform/src/global_memory.h"
#include "platform/src/tokens.h"
#include "platform/src/utf.h"

namespace {

using platform::detail::RecordCall;
using platform::detail::TakeInjectedFailure;
using platform::detail::TextOrNull;
using platform::testing::ProxyResolution;
using platform::testing::UserProxyConfig;

struct InternetSession {
    int timeouts[4] = {0, 0, 0, 0};
};

ProxyResolution DefaultAutoDetect() {
    ProxyResolution resolution;
    resolution.error = ERROR_WINHTTP_AUTODETECTION_FAILED;  // no WPAD on this platform
    return resolution;
}

struct WinHttpState {
    std::mutex mutex;
    std::map<std::wstring, UserProxyConfig> user_configs;
    ProxyResolution auto_detect = DefaultAutoDetect();
    std::map<std::wstring, ProxyResolution> scripts;
    std::map<HINTERNET, std::unique_ptr<InternetSession>> sessions;
};

WinHttpState& State() {
    static WinHttpState state;
    return state;
}

const platform::detail::ResetRegistration kResetWinHttp([] {
    auto& state = State();
    const std::lock_guard lock(state.mutex);
    state.user_configs.clear();
    state.auto_detect = DefaultAutoDetect();
    state.scripts.clear();  // handles stay open until closed: tests count them
});

std::optional<std::string> Environment(const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return std::string(value);
        }
    }
    return std::nullopt;
}

// "http://user:secret@host:3128/" -> "host:3128", as the Windows settings write a proxy. The
// user information ends at the last "@", as libcurl reads it, so that a password with an
// unencoded "/" is not taken for the host.
std::wstring ProxyAuthority(std::string value) {
    if (const auto scheme = value.find("://"); scheme != std::string::npos) {
        value.erase(0, scheme + 3);
    }
    if (const auto at = value.rfind('@'); at != std::string::npos) {
        value.erase(0, at + 1);
    }
    value = value.substr(0, value.find('/'));
    return platform::detail::Utf8ToWide(value);
}

// This platform's convention for the user's settings: the proxy environment variables.
UserProxyConfig ConfigFromEnvironment() {
    UserProxyConfig config;
    std::wstring list;
    for (const auto& [scheme, lower, upper] :
         {std::tuple{L"http", "http_proxy", "HTTP_PROXY"},
          std::tuple{L"https", "https_proxy", "HTTPS_PROXY"}}) {
        if (const auto value = Environment(lower, upper)) {
            list +=
                (list.empty() ? L"" : L";") + std::wstring(scheme) + L"=" + ProxyAuthority(*value);
        }
    }
    if (!list.empty()) {
        config.proxy = list;
    }
    if (auto bypass = Environment("no_proxy", "NO_PROXY")) {
        std::replace(bypass->begin(), bypass->end(), ',', ';');
        config.proxy_bypass = platform::detail::Utf8ToWide(*bypass);
    }
    return config;
}

UserProxyConfig ConfigOf(const std::wstring& user) {
    {
        auto& state = State();
        const std::lock_guard lock(state.mutex);
        const auto found = state.user_configs.find(user);
        if (found != state.user_configs.end()) {
            return found->second;
        }
    }
    return ConfigFromEnvironment();
}

LPWSTR Hand(const std::optional<std::wstring>& text) {
    return text ? platform::detail::AllocateGlobalString(*text) : nullptr;
}

DWORD Outcome(const ProxyResolution& resolution, BOOL auto_logon) {
    if (resolution.error != ERROR_SUCCESS) {
        return resolution.error;
    }
    return resolution.needs_auto_logon && !auto_logon ? ERROR_WINHTTP_LOGIN_FAILURE : ERROR_SUCCESS;
}

// The resolution that the options select: automatic detection first, then the script.
ProxyResolution Resolve(const WINHTTP_AUTOPROXY_OPTIONS& options) {
    auto& state = State();
    const std::lock_guard lock(state.mutex);
    if ((options.dwFlags & WINHTTP_AUTOPROXY_AUTO_DETECT) != 0) {
        if (Outcome(state.auto_detect, options.fAutoLogonIfChallenged) == ERROR_SUCCESS ||
            (options.dwFlags & WINHTTP_AUTOPROXY_CONFIG_URL) == 0) {
            return state.auto_detect;
        }
    }
    const auto script = state.scripts.find(options.lpszAutoConfigUrl);
    if (script != state.scripts.end()) {
        return script->second;
    }
    ProxyResolution missing;
    missing.error = ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT;
    return missing;
}

bool ValidOptions(const WINHTTP_AUTOPROXY_OPTIONS& options) {
    const bool detect = (options.dwFlags & WINHTTP_AUTOPROXY_AUTO_DETECT) != 0;
    const bool script = (options.dwFlags & WINHTTP_AUTOPROXY_CONFIG_URL) != 0;
    return (detect || script) && (!detect || options.dwAutoDetectFlags != 0) &&
           (!script || options.lpszAutoConfigUrl != nullptr);
}

}  // namespace

namespace platform::testing {

void SetUserProxyConfig(const std::wstring& user, UserProxyConfig config) {
    auto& state = State();
    const std::lock_guard lock(state.mutex);
    state.user_configs.insert_or_assign(user, std::move(config));
}

void SetAutoDetectResolution(ProxyResolution resolution) {
    auto& state = State();
    const std::lock_guard lock(state.mutex);
    state.auto_detect = std::move(resolution);
}

void SetScriptResolution(const std::wstring& script_url, ProxyResolution resolution) {
    auto& state = State();
    const std::lock_guard lock(state.mutex);
    state.scripts.insert_or_assign(script_url, std::move(resolution));
}

std::size_t OpenInternetHandleCount() {
    auto& state = State();
    const std::lock_guard lock(state.mutex);
    return state.sessions.size();
}

}  // namespace platform::testing

extern "C" {

BOOL WINAPI WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
    RecordCall("WinHttpGetIEProxyConfigForCurrentUser");
    if (TakeInjectedFailure("WinHttpGetIEProxyConfigForCurrentUser")) {
        return FALSE;
    }
    if (config == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const UserProxyConfig settings = ConfigOf(platform::detail::ActingUserName());
    config->fAutoDetect = settings.auto_detect ? TRUE : FALSE;
    config->lpszAutoConfigUrl = Hand(settings.auto_config_url);
    config->lpszProxy = Hand(settings.proxy);
    config->lpszProxyBypass = Hand(settings.proxy_bypass);
    return TRUE;
}

HINTERNET WINAPI WinHttpOpen(LPCWSTR agent, DWORD access_type, LPCWSTR proxy_name,
                             LPCWSTR proxy_bypass, DWORD flags) {
    RecordCall("WinHttpOpen", L"agent=" + TextOrNull(agent) + L" access=" +
                                  std::to_wstring(access_type) + L" proxy=" +
                                  TextOrNull(proxy_name) + L" bypass=" + TextOrNull(proxy_bypass) +
                                  L" flags=" + std::to_wstring(flags));
    if (TakeInjectedFailure("WinHttpOpen")) {
        return nullptr;
    }
    if (access_type == WINHTTP_ACCESS_TYPE_NAMED_PROXY && proxy_name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto session = std::make_unique<InternetSession>();
    const HINTERNET handle = session.get();
    auto& state = State();
    const std::lock_guard lock(state.mutex);
    state.sessions.emplace(handle, std::move(session));
    return handle;
}

BOOL WINAPI WinHttpSetTimeouts(HINTERNET session, int resolve_timeout, int connect_timeout,
                               int send_timeout, int receive_timeout) {
    RecordCall("WinHttpSetTimeouts", L"resolve=" + std::to_wstring(resolve_timeout) + L" connect=" +
                                         std::to_wstring(connect_timeout) + L" send=" +
                                         std::to_wstring(send_timeout) + L" receive=" +
                                         std::to_wstring(receive_timeout));
    if (TakeInjectedFailure("WinHttpSetTimeouts")) {
        return FALSE;
    }
    const int timeouts[4] = {resolve_timeout, connect_timeout, send_timeout, receive_timeout};
    if (std::any_of(std::begin(timeouts), std::end(timeouts), [](int t) { return t < -1; })) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& state = State();
    const std::lock_guard lock(state.mutex);
    const auto found = state.sessions.find(session);
    if (found == state.sessions.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::copy(std::begin(timeouts), std::end(timeouts), found->second->timeouts);
    return TRUE;
}

BOOL WINAPI WinHttpGetProxyForUrl(HINTERNET session, LPCWSTR url,
                                  WINHTTP_AUTOPROXY_OPTIONS* options,
                                  WINHTTP_PROXY_INFO* proxy_info) {
    RecordCall("WinHttpGetProxyForUrl",
               options == nullptr
                   ? L"url=" + TextOrNull(url) + L" options=null"
                   : L"url=" + TextOrNull(url) + L" flags=" + std::to_wstring(options->dwFlags) +
                         L" detect=" + std::to_wstring(options->dwAutoDetectFlags) + L" script=" +
                         TextOrNull(options->lpszAutoConfigUrl) + L" logon=" +
                         std::to_wstring(options->fAutoLogonIfChallenged));
    if (TakeInjectedFailure("WinHttpGetProxyForUrl")) {
        return FALSE;
    }
    {
        auto& state = State();
        const std::lock_guard lock(state.mutex);
        if (state.sessions.count(session) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    if (url == nullptr || options == nullptr || proxy_info == nullptr || !ValidOptions(*options)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (std::wstring_view(url).find(L"://") == std::wstring_view::npos) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return FALSE;
    }
    const ProxyResolution resolution = Resolve(*options);
    if (const DWORD error = Outcome(resolution, options->fAutoLogonIfChallenged)) {
        SetLastError(error);
        return FALSE;
    }
    proxy_info->dwAccessType = resolution.access_type;
    proxy_info->lpszProxy = Hand(resolution.proxy);
    proxy_info->lpszProxyBypass = Hand(resolution.proxy_bypass);
    return TRUE;
}

BOOL WINAPI WinHttpCloseHandle(HINTERNET handle) {
    RecordCall("WinHttpCloseHandle");
    if (TakeInjectedFailure("WinHttpCloseHandle")) {
        return FALSE;
    }
    auto& state = State();
    const std::lock_guard lock(state.mutex);
    if (state.sessions.erase(handle) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
}
