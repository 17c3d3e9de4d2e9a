// Minimal pages: account, administration, privacy and password help. The
// account and administration pages sign in through the same API as the
// desktop program and keep the token only in the tab's session storage.
#include "server/api/pages.hpp"

#include <sodium.h>

#include <array>
#include <map>
#include <mutex>

#include "server/service.hpp"

namespace tv::server {

namespace {

// The title must be a string literal, because the head is built by literal concatenation; the text
// between <style> and </style> is what content_policy hashes.
#define TV_PAGE_HEAD(title)                                                                   \
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"                         \
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"                \
    "<title>" title " · Tavrello</title><style>"                                             \
    "body{font:15px/1.5 system-ui,sans-serif;max-width:40rem;margin:3rem auto;padding:0 1rem;" \
    "color:#1d2330;background:#f5f7fb}h1{font-size:1.5rem}input,button{font:inherit;"        \
    "padding:.4rem .6rem;margin:.2rem 0}form{display:grid;gap:.3rem;max-width:20rem}"         \
    ".err{color:#b42318}</style></head><body>"

// Shared script: sign in, call the API with the token, sign out.
#define TV_PAGE_SCRIPT                                                                        \
    "<script>"                                                                                \
    "const $=s=>document.querySelector(s);"                                                   \
    "async function api(m,p,b){const t=sessionStorage.getItem('tv.token');"                   \
    "const r=await fetch('/api/'+p,{method:m,headers:Object.assign({'Content-Type':"          \
    "'application/json'},t?{Authorization:'Bearer '+t}:{}),body:b?JSON.stringify(b):undefined});" \
    "const j=r.status===204?null:await r.json().catch(()=>null);"                             \
    "if(!r.ok)throw new Error(j&&j.error||('Error '+r.status));return j;}"                    \
    "function text(el,s){el.textContent=s;}"                                                  \
    "$('#signin').addEventListener('submit',async e=>{e.preventDefault();text($('#msg'),'');" \
    "try{const r=await api('POST','auth/login',{email:$('#email').value,"                     \
    "password:$('#password').value,device:'Web browser'});"                                   \
    "sessionStorage.setItem('tv.token',r.token);show();}catch(x){text($('#msg'),x.message);}});" \
    "$('#out').addEventListener('click',async()=>{try{await api('POST','auth/logout');}"      \
    "catch(x){}sessionStorage.removeItem('tv.token');location.reload();});"                   \
    "async function show(){if(!sessionStorage.getItem('tv.token'))return;"                    \
    "try{await render();$('#signin').hidden=true;$('#out').hidden=false;}"                    \
    "catch(x){text($('#msg'),x.message);}}"

// The ids here are the ones the shared script selects: #signin, #email, #password, #msg, #out-box
// and #out.
#define TV_SIGNIN_FORM                                                                        \
    "<form id=\"signin\"><label>E-mail <input id=\"email\" type=\"email\" required></label>"  \
    "<label>Password <input id=\"password\" type=\"password\" required></label>"              \
    "<button>Sign in</button></form><p id=\"msg\" class=\"err\"></p><div id=\"out-box\"></div>" \
    "<button id=\"out\" hidden>Sign out</button>"

// Each page defines render() after the shared script and ends by calling show(), which renders
// only when session storage holds a token; values from the API go in through textContent, so they
// are never parsed as HTML.
constexpr std::string_view kAccount =
    TV_PAGE_HEAD("Account") "<h1>Your account</h1>" TV_SIGNIN_FORM TV_PAGE_SCRIPT
    "async function render(){const me=await api('GET','me');const b=$('#out-box');b.replaceChildren();"
    "for(const [k,v] of [['Name',me.user.name],['E-mail',me.user.email],"
    "['Organizations',me.orgs.map(o=>o.name+' ('+o.role+')').join(', ')||'none']]){"
    "const p=document.createElement('p');p.textContent=k+': '+v;b.append(p);}}show();"
    "</script></body></html>";

// Shows the four counts users, boards, orgs and sessions from admin/summary, using the same
// sign-in flow as the account page.
constexpr std::string_view kAdmin =
    TV_PAGE_HEAD("Administration") "<h1>Site administration</h1>" TV_SIGNIN_FORM TV_PAGE_SCRIPT
    "async function render(){const s=await api('GET','admin/summary');const b=$('#out-box');"
    "b.replaceChildren();for(const k of ['users','boards','orgs','sessions']){"
    "const p=document.createElement('p');p.textContent=k+': '+s[k];b.append(p);}}show();"
    "</script></body></html>";

// This page and the next have no script, so their policy gets a style hash but no script-src or
// connect-src.
constexpr std::string_view kPrivacy =
    TV_PAGE_HEAD("Privacy") "<h1>Privacy</h1>"
    "<p>This server keeps what you give it to run your boards: your name, e-mail address and "
    "a hash of your password; the boards you upload and the images you set as backgrounds; "
    "who each board and organization is shared with; the notifications people send you; and, "
    "for each signed-in device, its name.</p>"
    "<p>Session tokens are stored only as hashes. Nothing is shared with third parties. "
    "Deleting a board or an organization deletes its data from this server.</p>"
    "</body></html>";

constexpr std::string_view kForgot =
    TV_PAGE_HEAD("Forgot password") "<h1>Forgot your password?</h1>"
    "<p>This server does not send e-mail, so it cannot reset passwords by itself. Ask the "
    "person who runs it to help you, or create a new account.</p></body></html>";

}  // namespace

// Matches are exact, with "/admin" and "/admin/" both accepted; "/account/" gives nothing.
std::optional<std::string_view> static_page(std::string_view path) {
    if (path == "/account") return kAccount;
    if (path == "/admin/" || path == "/admin") return kAdmin;
    if (path == "/privacy") return kPrivacy;
    if (path == "/forgot-password") return kForgot;
    return std::nullopt;
}

namespace {

// 'sha256-<base64>' of the text between `open` and the next `close` in the
// page; empty when the page has none.
std::string inline_hash(std::string_view page, std::string_view open, std::string_view close) {
    // Only the first `open` is used, which is enough for these pages because each has at most one
    // style block and one script block.
    auto start = page.find(open);
    if (start == std::string_view::npos) return {};
    start += open.size();
    auto end = page.find(close, start);
    if (end == std::string_view::npos) return {};
    // The SHA-256 of the bytes between the tags, encoded in standard base64; the encoded length
    // includes the terminator, so text.data() can be read as a C string.
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(page.data() + start), end - start);
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> text{};
    sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(text.data()) + "'";
}

// The page's policy: its own inline style and script by their hashes, calls
// to this service only, and never inside another site's frame.
std::string content_policy(std::string_view page) {
    // Starts from denying everything; each source is then allowed only by its own hash.
    std::string policy = "default-src 'none'";
    if (auto style = inline_hash(page, "<style>", "</style>"); !style.empty()) policy += "; style-src " + style;
    if (auto script = inline_hash(page, "<script>", "</script>"); !script.empty())
        policy += "; script-src " + script + "; connect-src 'self'";
    return policy + "; form-action 'none'; base-uri 'none'; frame-ancestors 'none'";
}

}  // namespace

Reply page_reply(std::string_view page) {
    static std::mutex mutex;
    // The key is the page's address, not its text; this works because static_page returns views of
    // the constants above, so each page gets one entry.
    static std::map<const char*, std::string> policies;  // by the page's address: the pages are constants
    std::string policy;
    {
        std::lock_guard lock(mutex);
        auto& known = policies[page.data()];
        // The policy is built once per page, under the mutex, and then copied out so the lock
        // isn't held while the reply is built.
        if (known.empty()) known = content_policy(page);
        policy = known;
    }
    Reply reply;
    reply.body = std::string(page);
    reply.content_type = "text/html; charset=utf-8";
    // X-Frame-Options repeats frame-ancestors 'none' for browsers that read only the older header.
    reply.headers = {{"Content-Security-Policy", std::move(policy)},
                     {"X-Frame-Options", "DENY"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Referrer-Policy", "no-referrer"}};
    return reply;
}

}  // namespace tv::server
