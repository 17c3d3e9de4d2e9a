// Minimal pages: account, administration, privacy and password help. The
// account and administration pages sign in through the same API as the
// desktop program and keep the token only in the tab's session storage.
#include "server/pages.hpp"

namespace tv::server {

namespace {

// Builds the page's opening as one string literal, so `title` must itself be a literal to join by
// adjacent-literal concatenation; it opens the body, which each page closes itself.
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

// Carries the ids the shared script looks up (signin, email, password, msg, out-box, out), so it
// must come before TV_PAGE_SCRIPT: the script attaches its listeners as soon as it runs, and would
// throw on a missing element. The sign-out button stays hidden until show() renders successfully.
#define TV_SIGNIN_FORM                                                                        \
    "<form id=\"signin\"><label>E-mail <input id=\"email\" type=\"email\" required></label>"  \
    "<label>Password <input id=\"password\" type=\"password\" required></label>"              \
    "<button>Sign in</button></form><p id=\"msg\" class=\"err\"></p><div id=\"out-box\"></div>" \
    "<button id=\"out\" hidden>Sign out</button>"

// render is declared after the shared script that calls it, which works because function
// declarations are hoisted and show() runs only at the end. Values are set with textContent, so
// names are never parsed as HTML; an account with no organizations joins to an empty string and
// shows "none".
constexpr std::string_view kAccount =
    TV_PAGE_HEAD("Account") "<h1>Your account</h1>" TV_SIGNIN_FORM TV_PAGE_SCRIPT
    "async function render(){const me=await api('GET','me');const b=$('#out-box');b.replaceChildren();"
    "for(const [k,v] of [['Name',me.user.name],['E-mail',me.user.email],"
    "['Organizations',me.orgs.map(o=>o.name+' ('+o.role+')').join(', ')||'none']]){"
    "const p=document.createElement('p');p.textContent=k+': '+v;b.append(p);}}show();"
    "</script></body></html>";

// Shows the four counts from admin/summary. When the request fails, api throws, the error text
// goes to #msg and the sign-in form stays visible.
constexpr std::string_view kAdmin =
    TV_PAGE_HEAD("Administration") "<h1>Site administration</h1>" TV_SIGNIN_FORM TV_PAGE_SCRIPT
    "async function render(){const s=await api('GET','admin/summary');const b=$('#out-box');"
    "b.replaceChildren();for(const k of ['users','boards','orgs','sessions']){"
    "const p=document.createElement('p');p.textContent=k+': '+s[k];b.append(p);}}show();"
    "</script></body></html>";

// A fixed page with no script or sign-in form.
constexpr std::string_view kPrivacy =
    TV_PAGE_HEAD("Privacy") "<h1>Privacy</h1>"
    "<p>This server keeps what you give it to run your boards: your name, e-mail address and "
    "a hash of your password; the boards you upload and the images you set as backgrounds; "
    "who each board and organization is shared with; the notifications people send you; and, "
    "for each signed-in device, its name.</p>"
    "<p>Session tokens are stored only as hashes. Nothing is shared with third parties. "
    "Deleting a board or an organization deletes its data from this server.</p>"
    "</body></html>";

// A fixed page with no script or sign-in form.
constexpr std::string_view kForgot =
    TV_PAGE_HEAD("Forgot password") "<h1>Forgot your password?</h1>"
    "<p>This server does not send e-mail, so it cannot reset passwords by itself. Ask the "
    "person who runs it to help you, or create a new account.</p></body></html>";

}  // namespace

// Matches exact paths only: "/admin" is the only page accepted with a trailing slash, so
// "/account/" gives nothing. The views point to constants with static storage, so callers may keep
// them.
std::optional<std::string_view> static_page(std::string_view path) {
    if (path == "/account") return kAccount;
    if (path == "/admin/" || path == "/admin") return kAdmin;
    if (path == "/privacy") return kPrivacy;
    if (path == "/forgot-password") return kForgot;
    return std::nullopt;
}

}  // namespace tv::server
