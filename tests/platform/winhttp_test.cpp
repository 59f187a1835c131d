#include <winhttp.h>

#include <gtest/gtest.h>
#include <platform/testing.h>

#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace {

namespace testing_api = platform::testing;

std::optional<std::wstring> Take(LPWSTR text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    std::wstring copy(text);
    EXPECT_EQ(GlobalFree(text), nullptr);
    return copy;
}

class WinHttp : public ::testing::Test {
protected:
    WinHttp() { testing_api::Reset(); }
    ~WinHttp() override {
        EXPECT_EQ(testing_api::OutstandingGlobalBlockCount(), 0u);
        EXPECT_EQ(testing_api::OpenInternetHandleCount(), 0u);
        testing_api::Reset();
    }
};

TEST_F(WinHttp, UserSettingsComeFromTheProxyEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> http, http_upper, https, https_upper, no_proxy;
        std::optional<std::wstring> proxy, bypass;
    };
    const Case cases[] = {
        {"nothing", {}, {}, {}, {}, {}, std::nullopt, std::nullopt},
        {"https only",
         {},
         {},
         "http://127.0.0.1:3128",
         {},
         {},
         L"https=127.0.0.1:3128",
         std::nullopt},
        {"both, with credentials and path",
         "http://user:secret@p.corp:8080/",
         {},
         "https://q.corp:3128/x",
         {},
         "localhost,.corp",
         L"http=p.corp:8080;https=q.corp:3128",
         L"localhost;.corp"},
        {"a password with an unencoded slash",
         {},
         {},
         "http://alice:4711/x@q.corp:3128",
         {},
         {},
         L"https=q.corp:3128",
         std::nullopt},
        {"upper case", {}, "P:1", {}, "Q:2", {}, L"http=P:1;https=Q:2", std::nullopt},
        {"lower case first", "p:1", "x:9", {}, {}, {}, L"http=p:1", std::nullopt},
        {"empty values", "", {}, "", {}, "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::ScopedEnv http("http_proxy", c.http);
        const test_support::ScopedEnv http_upper("HTTP_PROXY", c.http_upper);
        const test_support::ScopedEnv https("https_proxy", c.https);
        const test_support::ScopedEnv https_upper("HTTPS_PROXY", c.https_upper);
        const test_support::ScopedEnv no_proxy("no_proxy", c.no_proxy);
        const test_support::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
        ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
        EXPECT_FALSE(config.fAutoDetect);
        EXPECT_EQ(config.lpszAutoConfigUrl, nullptr);
        EXPECT_EQ(Take(config.lpszProxy), c.proxy);
        EXPECT_EQ(Take(config.lpszProxyBypass), c.bypass);
    }
}

TEST_F(WinHttp, SettingsAreThoseOfTheUserTheThreadActsAs) {
    testing_api::SetProcessToken({L"SYSTEM"});
    testing_api::SetSessionToken(1, testing_api::TokenSpec{L"alice"});
    testing_api::SetUserProxyConfig(L"SYSTEM", {false, std::nullopt, L"system:9", std::nullopt});
    testing_api::SetUserProxyConfig(L"alice", {true, L"http://wpad/p.pac", L"alice:1", L"<local>"});

    HANDLE token = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(WTSQueryUserToken(1, &token));
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
    RevertToSelf();
    CloseHandle(token);
    EXPECT_TRUE(config.fAutoDetect);
    EXPECT_EQ(testing_api::OutstandingGlobalBlockCount(), 3u);
    EXPECT_EQ(Take(config.lpszAutoConfigUrl), L"http://wpad/p.pac");
    EXPECT_EQ(Take(config.lpszProxy), L"alice:1");
    EXPECT_EQ(Take(config.lpszProxyBypass), L"<local>");

    ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
    EXPECT_EQ(Take(config.lpszProxy), L"system:9");
    EXPECT_EQ(testing_api::RecordedCalls("WinHttpGetIEProxyConfigForCurrentUser").at(0).acting_user,
              L"alice");

    // A block is freed once.
    const LPWSTR block = config.lpszProxy;
    EXPECT_EQ(GlobalFree(block), block);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(WinHttp, ResolvesByDetectionOrScriptAsTheTestSets) {
    testing_api::ProxyResolution detected;
    detected.proxy = L"c:3";
    detected.proxy_bypass = L"<local>";
    detected.needs_auto_logon = true;
    testing_api::SetAutoDetectResolution(detected);
    testing_api::ProxyResolution script;
    script.error = ERROR_WINHTTP_TIMEOUT;
    testing_api::SetScriptResolution(L"http://wpad/slow.pac", script);

    const HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(testing_api::OpenInternetHandleCount(), 1u);
    EXPECT_TRUE(WinHttpSetTimeouts(session, 10000, 10000, 5000, 5000));
    EXPECT_FALSE(WinHttpSetTimeouts(session, -2, 0, 0, 0));

    struct Case {
        const char* name;
        DWORD flags;
        const wchar_t* script_url;
        BOOL auto_logon;
        const wchar_t* url;
        DWORD error;  // 0: resolves to c:3
    };
    const Case cases[] = {
        {"challenged", WINHTTP_AUTOPROXY_AUTO_DETECT, nullptr, FALSE, L"https://r.example/",
         ERROR_WINHTTP_LOGIN_FAILURE},
        {"logged on", WINHTTP_AUTOPROXY_AUTO_DETECT, nullptr, TRUE, L"https://r.example/", 0},
        {"slow script", WINHTTP_AUTOPROXY_CONFIG_URL, L"http://wpad/slow.pac", TRUE,
         L"https://r.example/", ERROR_WINHTTP_TIMEOUT},
        {"unknown script", WINHTTP_AUTOPROXY_CONFIG_URL, L"http://wpad/none.pac", TRUE,
         L"https://r.example/", ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT},
        {"no source", 0, nullptr, TRUE, L"https://r.example/", ERROR_INVALID_PARAMETER},
        {"no scheme", WINHTTP_AUTOPROXY_AUTO_DETECT, nullptr, TRUE, L"r.example",
         ERROR_WINHTTP_INVALID_URL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WINHTTP_AUTOPROXY_OPTIONS options{};
        options.dwFlags = c.flags;
        options.dwAutoDetectFlags = (c.flags & WINHTTP_AUTOPROXY_AUTO_DETECT) != 0 ? 3 : 0;
        options.lpszAutoConfigUrl = c.script_url;
        options.fAutoLogonIfChallenged = c.auto_logon;
        WINHTTP_PROXY_INFO info{};
        const BOOL resolved = WinHttpGetProxyForUrl(session, c.url, &options, &info);
        if (c.error == 0) {
            ASSERT_TRUE(resolved);
            EXPECT_EQ(info.dwAccessType, static_cast<DWORD>(WINHTTP_ACCESS_TYPE_NAMED_PROXY));
            EXPECT_EQ(Take(info.lpszProxy), L"c:3");
            EXPECT_EQ(Take(info.lpszProxyBypass), L"<local>");
        } else {
            EXPECT_FALSE(resolved);
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(info.lpszProxy, nullptr);
        }
    }

    EXPECT_TRUE(WinHttpCloseHandle(session));
    EXPECT_FALSE(WinHttpCloseHandle(session));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    WINHTTP_AUTOPROXY_OPTIONS options{WINHTTP_AUTOPROXY_AUTO_DETECT, 3, nullptr, nullptr, 0, TRUE};
    WINHTTP_PROXY_INFO info{};
    EXPECT_FALSE(WinHttpGetProxyForUrl(session, L"https://r.example/", &options, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(WinHttp, DetectionFailsByDefaultAndEveryCallCanBeMadeToFail) {
    const HINTERNET session =
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    WINHTTP_AUTOPROXY_OPTIONS options{WINHTTP_AUTOPROXY_AUTO_DETECT, 3, nullptr, nullptr, 0, FALSE};
    WINHTTP_PROXY_INFO info{};
    EXPECT_FALSE(WinHttpGetProxyForUrl(session, L"https://r.example/", &options, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_AUTODETECTION_FAILED));

    testing_api::FailCall("WinHttpSetTimeouts", 12345, 1);
    EXPECT_FALSE(WinHttpSetTimeouts(session, 0, 0, 0, 0));
    testing_api::FailCall("WinHttpCloseHandle", 12345, 1);
    EXPECT_FALSE(WinHttpCloseHandle(session));
    EXPECT_TRUE(WinHttpCloseHandle(session));
    testing_api::FailCall("WinHttpOpen", 12345, 1);
    EXPECT_EQ(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), 12345u);
    testing_api::FailCall("WinHttpGetIEProxyConfigForCurrentUser", 12345, 1);
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    EXPECT_FALSE(WinHttpGetIEProxyConfigForCurrentUser(&config));
    EXPECT_EQ(GetLastError(), 12345u);
}

}  // namespace
