// The shell's script interface, placed in the page ahead of its own scripts
// (top frame of the page set's origin only). It defines the page's one global
// object, window.__TARN__:
//   core.invoke(name, args)        a back-end command or a shell command
//                                  ("plugin:FAMILY|COMMAND"); resolves with the
//                                  JSON answer, rejects with the bridge's refusal text
//                                  (or a text of its own: every rejection is a text)
//   window.getCurrentWindow()      minimize, toggleMaximize, close, startDragging,
//                                  startResizeDragging, requestUserAttention, isMaximized, ...
//   window.UserAttentionType       { Critical: 1, Informational: 2 }
//   webview.getCurrentWebview()    onDragDropEvent(handler): dropped files as
//                                  { payload: { type: "drop", paths, position } }
//   event.listen / unlisten / emit events; listen resolves with an unlisten function
//   notification.isPermissionGranted / requestPermission / sendNotification
#include "shell/app_context.hpp"

namespace tarn::shell {

std::string_view interface_script() {
  static constexpr std::string_view kScript = R"TARNJS((function () {
  'use strict';
  if (window.__TARN__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.invoke;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const unreadable = "the launcher's answer could not be read";

  function invoke(cmd, args) {
    let text;
    try {
      text = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message !== undefined ? e.message : e));
    }
    // Every reply arrives as a tagged text: "=" and the answer's JSON, or "!"
    // and the refusal (the shell hands the web view no values of its own).
    return post(text).then(
      () => { throw 'the launcher gave no answer'; },
      (error) => {
        const reply = error && error.message !== undefined ? String(error.message) : String(error);
        if (reply[0] !== '=') throw reply[0] === '!' ? reply.slice(1) : reply;
        // A call settles with an answer or a text, never an error object of the parser.
        try {
          return parse(reply.slice(1));
        } catch (e) {
          throw unreadable;
        }
      });
  }

  let nextHandler = 1;
  const handlers = new Map();
  function unlisten(event, id) {
    handlers.delete(id);
    return invoke('plugin:event|unlisten', { event, eventId: id });
  }
  function listen(event, handler) {
    const id = nextHandler++;
    handlers.set(id, handler);
    return invoke('plugin:event|listen', { event, handler: id }).then(
      () => () => unlisten(event, id),
      (error) => { handlers.delete(id); throw error; });
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  }
  Object.defineProperty(window, '__TARN_EVENT__', {
    value: function (id, message) {
      const handler = handlers.get(id);
      if (handler) handler(message);
    },
    enumerable: false, writable: false, configurable: false,
  });

  const label = 'main';
  const windowCall = (command, args) => invoke('plugin:window|' + command, Object.assign({ label }, args || {}));
  const currentWindow = Object.freeze({
    label,
    minimize: () => windowCall('minimize'),
    toggleMaximize: () => windowCall('toggle_maximize'),
    close: () => windowCall('close'),
    startDragging: () => windowCall('start_dragging'),
    startResizeDragging: (direction) => windowCall('start_resize_dragging', { value: direction }),
    requestUserAttention: (kind) => windowCall('request_user_attention', { value: kind === undefined ? null : kind }),
    isMaximized: () => windowCall('is_maximized'),
    isDecorated: () => windowCall('is_decorated'),
    innerSize: () => windowCall('inner_size'),
    outerSize: () => windowCall('outer_size'),
    title: () => windowCall('title'),
    listen: (event, handler) => listen(event, handler),
  });
  const currentWebview = Object.freeze({
    label,
    onDragDropEvent: (handler) => listen('tarn://drag-drop', handler),
    listen: (event, handler) => listen(event, handler),
  });

  function sendNotification(options) {
    const o = typeof options === 'string' ? { title: options } : (options || {});
    return invoke('plugin:notification|notify', {
      title: o.title === undefined || o.title === null ? '' : String(o.title),
      body: o.body === undefined || o.body === null ? '' : String(o.body),
    });
  }

  // A file dropped on the page must not replace it: the shell hands the
  // dropped paths to the page as events instead.
  const carriesFiles = (e) => !!(e.dataTransfer && Array.prototype.indexOf.call(e.dataTransfer.types || [], 'Files') >= 0);
  window.addEventListener('dragover', (e) => { if (carriesFiles(e)) e.preventDefault(); }, true);
  window.addEventListener('drop', (e) => { if (carriesFiles(e)) e.preventDefault(); }, true);

  Object.defineProperty(window, '__TARN__', {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      window: Object.freeze({
        getCurrentWindow: () => currentWindow,
        UserAttentionType: Object.freeze({ Critical: 1, Informational: 2 }),
      }),
      webview: Object.freeze({ getCurrentWebview: () => currentWebview }),
      event: Object.freeze({ listen, unlisten, emit }),
      notification: Object.freeze({
        isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
        requestPermission: () => invoke('plugin:notification|request_permission'),
        sendNotification,
      }),
    }),
    enumerable: false, writable: false, configurable: false,
  });
})();
)TARNJS";
  return kScript;
}

}  // namespace tarn::shell
