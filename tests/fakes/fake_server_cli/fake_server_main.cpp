// tarn-fake-server: the shared fake project server as a program, for the
// window tests (node). It listens on 127.0.0.1 only, prints one line
//   {"url": ..., "pin": ..., "port": ..., "update_key": ...}
// and then takes one JSON object a line on standard input, answering each
// with one JSON line on standard output ({"ok": false, "error"} when the
// line could not be taken). It ends when its input ends.
//
// Lines:
//   {"op": "answer", "method", "path", "status": 200, "json": V | "text": T,
//    "content_type", "file": PATH, "delay_ms", "stall_after": BYTES, "stall_ms",
//    "trickle_ms", "bomb": BYTES, "gzip": bool, "reset_after": BYTES,
//    "unsized": bool, "match": bool, "append": bool}
//       a canned route (a regular expression over the path when "match");
//       "append" queues one more answer: each request takes the oldest, and
//       the last stays.
//   {"op": "world", "name": "lobbies" | "map-vault" | "replay-vault" | "chat" | "relay", ...options}
//   {"op": "<world>.<op>", ...}       an operation of a world (see worlds.cpp)
//   {"op": "point", "project": DIR}   online.json naming this server, its pin
//                                     and the update key
//   {"op": "account", "project": DIR, "name", "token", "id"}   account.json
//   {"op": "update", "kind", "version", "name", "file": PATH, "notes"}
//       a signed update entry for the file, published with the file itself
//   {"op": "requests", "path": P}     every request so far (to P only, if given)
//   {"op": "release"}                 releases the held requests

#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/json.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/fake_updates.hpp"
#include "fakes/update_signer.hpp"
#include "worlds.hpp"

namespace tarn::fakes::cli {

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

// The answers of one canned route: the oldest goes first, the last stays.
struct AnswerQueue {
  std::mutex lock;
  std::deque<FakeResponse> answers;

  FakeResponse next() {
    std::lock_guard<std::mutex> hold(lock);
    if (answers.empty()) return FakeResponse::text(404, "");
    FakeResponse answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
  }
};

std::string text_of(const Json& line, const char* key, std::string fallback = "") {
  auto it = line.find(key);
  return it != line.end() && it->is_string() ? it->get<std::string>() : fallback;
}

FakeResponse response_of(const Json& line) {
  int status = line.value("status", 200);
  FakeResponse response;
  if (line.contains("json")) {
    response = FakeResponse::json(line["json"], status);
  } else if (auto file = text_of(line, "file"); !file.empty()) {
    response = FakeResponse::bytes(read_whole(file), text_of(line, "content_type", "application/octet-stream"));
    response.status = status;
  } else {
    response = FakeResponse::text(status, text_of(line, "text"), text_of(line, "content_type", "text/plain"));
  }
  response.delay = std::chrono::milliseconds(line.value("delay_ms", 0));
  // A pause after the first bytes of the body, as a slow network gives.
  if (line.contains("stall_after")) {
    response.stall_after = line.value("stall_after", size_t{0});
    response.stall = std::chrono::milliseconds(line.value("stall_ms", 0));
  }
  // A hostile server: one byte of the body per interval, or a body of zeros
  // made as it goes (gzip-compressed on the fly with "gzip": true).
  response.trickle = std::chrono::milliseconds(line.value("trickle_ms", 0));
  // A connection reset after the first bytes of the body, and a body sent
  // without a length (ended by the close), so the client cannot tell a cut.
  if (line.contains("reset_after")) response.reset_after = line.value("reset_after", size_t{0});
  response.unsized = line.value("unsized", false);
  response.bomb = line.value("bomb", uint64_t{0});
  if (response.bomb > 0) response.gzip = line.value("gzip", false);
  return response;
}

Json request_json(const FakeRequest& request) {
  Json out{{"method", request.method}, {"target", request.target}, {"path", request.path},
           {"query", request.query},   {"body", request.body}};
  if (auto token = request.bearer()) out["token"] = *token;
  return out;
}

class Script {
 public:
  Script(FakeServer& server, UpdateSigner& signer) : server_(server), signer_(signer) {}

  Json run(const Json& line) {
    const std::string op = text_of(line, "op");
    if (op == "answer") return answer(line);
    if (op == "world") return world(line);
    if (op == "point") {
      point_project_at(text_of(line, "project"), server_);
      write_update_key(text_of(line, "project"), signer_.public_hex());
      return Json{{"ok", true}};
    }
    if (op == "account") {
      write_account(text_of(line, "project"), text_of(line, "name"), text_of(line, "token"), line.value("id", Json(1)));
      return Json{{"ok", true}};
    }
    if (op == "update") return update(line);
    if (op == "requests") {
      Json list = Json::array();
      const std::string path = text_of(line, "path");
      for (const auto& request : path.empty() ? server_.requests() : server_.requests_to(path)) {
        list.push_back(request_json(request));
      }
      return Json{{"ok", true}, {"requests", list}};
    }
    if (op == "release") {
      server_.release();
      return Json{{"ok", true}};
    }
    if (auto dot = op.find('.'); dot != std::string::npos) {
      auto found = worlds_.find(op.substr(0, dot));
      if (found != worlds_.end()) {
        auto handler = found->second.ops.find(op.substr(dot + 1));
        if (handler != found->second.ops.end()) return handler->second(line);
      }
    }
    throw std::invalid_argument("no operation named \"" + op + "\"");
  }

 private:
  Json answer(const Json& line) {
    const std::string method = text_of(line, "method", "GET");
    const std::string path = text_of(line, "path");
    const bool match = line.value("match", false);
    const std::string key = method + (match ? " ~" : " ") + path;
    auto& queue = queues_[key];
    const bool fresh = !queue;
    if (fresh) queue = std::make_shared<AnswerQueue>();
    {
      std::lock_guard<std::mutex> hold(queue->lock);
      if (!line.value("append", false)) queue->answers.clear();
      queue->answers.push_back(response_of(line));
    }
    if (fresh) {
      auto handler = [queue](const FakeRequest&) { return queue->next(); };
      if (match) {
        server_.on_match(method, path, handler);
      } else {
        server_.on(method, path, handler);
      }
    }
    return Json{{"ok", true}};
  }

  Json world(const Json& line) {
    const std::string name = text_of(line, "name");
    if (worlds_.count(name)) throw std::invalid_argument("the world " + name + " is on already");
    worlds_.emplace(name, make_world(name, server_, line));
    return Json{{"ok", true}};
  }

  Json update(const Json& line) {
    const std::string kind = text_of(line, "kind", "game");
    const std::string name = text_of(line, "name");
    std::string content = read_whole(text_of(line, "file"));
    updates_[kind] = signer_.entry(kind, text_of(line, "version"), name, content, text_of(line, "notes"));
    publish_update_list(server_, updates_);
    publish_file(server_, name, std::move(content));
    return Json{{"ok", true}, {"entry", updates_[kind]}};
  }

  FakeServer& server_;
  UpdateSigner& signer_;
  std::map<std::string, std::shared_ptr<AnswerQueue>> queues_;
  std::map<std::string, World> worlds_;
  Json updates_ = Json::object();
};

}  // namespace
}  // namespace tarn::fakes::cli

int main(int argc, char** argv) {
  using namespace tarn::fakes;
  bool https = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--https") https = true;
  }
  FakeServer server(https ? FakeServer::Https : FakeServer::Http);
  UpdateSigner signer;
  cli::Script script(server, signer);
  std::cout << tarn::Json{{"url", server.url()},
                          {"pin", server.pin()},
                          {"port", server.port()},
                          {"update_key", signer.public_hex()}}
                   .dump()
            << std::endl;
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.empty()) continue;
    tarn::Json answer;
    try {
      tarn::Json line = tarn::Json::parse(text);
      if (!line.is_object()) throw std::invalid_argument("a line is one JSON object");
      answer = script.run(line);
    } catch (const std::exception& e) {
      answer = tarn::Json{{"ok", false}, {"error", e.what()}};
    }
    std::cout << answer.dump(-1, ' ', false, tarn::Json::error_handler_t::replace) << std::endl;
  }
  server.release();
  return 0;
}
