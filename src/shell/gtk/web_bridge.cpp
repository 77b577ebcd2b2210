#include "shell/gtk/web_bridge.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/origins.hpp"

namespace tarn::shell {

namespace {

// Every reply goes back to the page as text, never as a script value of
// ours. WebKit reads a reply value inside its own shared script context,
// which it drops after 10 s without use and makes anew; a value made in any
// other context (one of ours, or one of its own kept past that) is then read
// across two script engines and corrupts their heap. The error-message reply
// carries a plain string, so answers travel that way too, each text tagged:
// kAnswerTag and the answer's JSON, or kRefusalTag and the refusal.
constexpr char kAnswerTag = '=';
constexpr char kRefusalTag = '!';

// A refusal's text as WebKit can carry it: it takes the reply as UTF-8 up to
// the first NUL and drops a text that is not UTF-8 altogether. (An answer's
// JSON is always UTF-8 with every NUL escaped.)
std::string refusal_text(std::string_view text) {
  std::string out = kRefusalTag + utf8_lossy(text);
  for (char& c : out) {
    if (c == '\0') c = ' ';
  }
  return out;
}

// One pending call of the page. Answered once, always on the main loop; a
// call dropped without an answer is refused, so the page's promise settles.
class ReplyChannel {
 public:
  explicit ReplyChannel(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ~ReplyChannel() { refuse("the command ended without an answer"); }

  void answer(std::string json_text) {
    if (used_.exchange(true)) return;
    json_text.insert(json_text.begin(), kAnswerTag);
    send(std::move(json_text));
  }

  void refuse(std::string message) {
    if (used_.exchange(true)) return;
    send(refusal_text(message));
  }

 private:
  void send(std::string text) {
    WebKitScriptMessageReply* reply = reply_;
    on_main_loop([reply, text = std::move(text)] {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      webkit_script_message_reply_unref(reply);
    });
  }

  WebKitScriptMessageReply* reply_;
  std::atomic<bool> used_{false};
};

struct BridgeLink {
  WebKitWebView* view;
  Bridge* bridge;
};

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                   gpointer data) {
  auto* link = static_cast<BridgeLink*>(data);
  auto channel = std::make_shared<ReplyChannel>(message_reply);
  Reply reply{[channel](Json answer) { channel->answer(dump_compact(answer)); },
              [channel](std::string refusal) { channel->refuse(std::move(refusal)); }};

  // Navigation never leaves the page set's origin, in any frame; this guards
  // the moment a document of another origin would still be showing.
  const char* address = webkit_web_view_get_uri(link->view);
  if (address == nullptr || !on_page_origin(address)) {
    reply.refuse("calls are taken only from the launcher's own page");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    reply.refuse("the bridge takes one JSON text");
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(value);
  std::string text = raw != nullptr ? raw : "";
  g_free(raw);
  std::string error;
  auto call = parse_bridge_message(text, error);
  if (!call) {
    reply.refuse("the call could not be read: " + error);
    return TRUE;
  }
  link->bridge->handle(std::move(*call), std::move(reply));
  return TRUE;
}

}  // namespace

void install_bridge(WebKitUserContentManager* content, WebKitWebView* view, Bridge& bridge, const AppContext& app) {
  const std::string allowed = std::string(kPageOrigin) + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  for (const auto& script : app.global_scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  auto* link = new BridgeLink{view, &bridge};
  g_signal_connect_data(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke), link,
                        [](gpointer data, GClosure*) { delete static_cast<BridgeLink*>(data); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", nullptr);
}

void deliver_to_page(WebKitWebView* view, uint64_t handler, const Json& message) {
  std::string script = "window.__TARN_EVENT__ && window.__TARN_EVENT__(" + std::to_string(handler) + ", " +
                       dump_compact(message) + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace tarn::shell
