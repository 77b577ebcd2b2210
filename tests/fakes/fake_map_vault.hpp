// The server's map vault on a FakeServer: the list GET /api/v1/maps (every
// map, whatever the search), a map's zip GET /api/v1/maps/{id}/file and
// preview GET /api/v1/maps/{id}/preview, and the uploads POST /api/v1/maps
// (a map's zip, its details in the query) and POST /api/v1/maps/{id}/preview.
//
//   FakeMapVault vault(server, "tok-ann");
//   vault.put({{"id", 7}, {"folder", "Lake"}, {"sha256", sha}}, zip_bytes);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_server.hpp"

namespace tarn::fakes {

class FakeMapVault {
 public:
  // Adds the routes to SERVER; requests without the bearer TOKEN get 401
  // {"error": "Please sign in again."}; an unknown id 404.
  FakeMapVault(FakeServer& server, std::string token);

  // Lists ENTRY (as it stands) and serves ZIP as the file of its "id".
  void put(const Json& entry, std::string zip);
  // Lists a raw element (any JSON, for ids that are not integers).
  void list_raw(Json element);
  void put_file(int64_t id, std::string bytes);
  void put_preview(int64_t id, std::string bytes);
  // The answer to the next map upload; by default {"id": 500, "status": "pending"}.
  void set_upload_answer(FakeResponse response);

 private:
  struct State {
    std::mutex mutex;
    std::string token;
    Json maps = Json::array();
    std::map<int64_t, std::string> files;
    std::map<int64_t, std::string> previews;
    FakeResponse upload = FakeResponse::json({{"id", 500}, {"status", "pending"}});
  };
  std::shared_ptr<State> state_;
};

}  // namespace tarn::fakes
