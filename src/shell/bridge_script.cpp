// The bridge's page-side source, kept here so its values are quoted in one place.
#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace tv::shell {
namespace {

// A rejection of the message handler reaches the page as an Error object; the
// page must see the command's own text, so the bridge rejects with it. Replies
// come as JSON text: parsing it here is much faster than a converted value.
constexpr std::string_view script_template = R"JS((() => {
  'use strict';
  const port = window.webkit.messageHandlers.tavrello;
  const listeners = new Map();
  const text = (e) => (e && typeof e.message === 'string' ? e.message : String(e));
  const post = (cmd, args, channel, lead) => {
    let json;
    try {
      json = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(text(e));
    }
    const message = { cmd: String(cmd), args: json };
    if (channel) message.channel = channel;
    if (lead !== undefined) message.lead = lead;
    return port.postMessage(message).then(
      (reply) => JSON.parse(reply),
      (e) => { throw text(e); });
  };
  const invoke = (cmd, args) => post(cmd, args, null);
  // `use`: 'delta', 'whole', 'rest', or { lead: id } (see ViewChannel).
  const invokeView = (cmd, args, use) => (use !== null && typeof use === 'object'
    ? post(cmd, args, 'lead', String(use.lead))
    : post(cmd, args, use === 'whole' || use === 'rest' ? use : 'delta'));
  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    return () => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    };
  };
  const emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    const value = JSON.parse(payload);
    for (const handler of [...set]) {
      try { handler(value); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };
  const api = {
    cloudOrigin: @ORIGIN@,
    version: @VERSION@,
    invoke,
    invokeView,
    listen,
    opener: Object.freeze({
      openUrl: (url) => invoke('plugin:opener|open_url', { url }),
    }),
    notification: Object.freeze({
      isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
      requestPermission: () => invoke('plugin:notification|request_permission'),
      sendNotification: ({ title, body }) =>
        invoke('plugin:notification|notify', { title: String(title ?? ''), body: String(body ?? '') }),
    }),
    updater: Object.freeze({
      check: () => invoke('plugin:updater|check'),
      downloadAndInstall: async (onEvent) => {
        const stop = listen('plugin:updater|progress', (e) => { if (onEvent) onEvent(e); });
        try {
          return await invoke('plugin:updater|download_and_install');
        } finally {
          stop();
        }
      },
    }),
    process: Object.freeze({
      restart: () => invoke('plugin:process|restart'),
    }),
  };
  Object.defineProperty(api, '__emit', { value: emit });
  Object.defineProperty(window, '__TAVRELLO__', { value: Object.freeze(api) });
})();
)JS";

void replace(std::string& text, std::string_view what, const std::string& with) {
    text.replace(text.find(what), what.size(), with);
}

}  // namespace

std::string bridge_script(std::string_view cloud_origin, std::string_view version) {
    std::string script(script_template);
    // ASCII-only JSON: no character of the value can end the string literal.
    replace(script, "@ORIGIN@", nlohmann::json(std::string(cloud_origin)).dump(-1, ' ', true));
    replace(script, "@VERSION@", nlohmann::json(std::string(version)).dump(-1, ' ', true));
    return script;
}

std::string_view event_delivery_body() {
    return "const bridge = window.__TAVRELLO__; if (bridge) bridge.__emit(event, payload);";
}

}  // namespace tv::shell
