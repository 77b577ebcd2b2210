// The fake game's lobby-protocol side, started by "--ulxnet HOST:PORT": it
// connects to the launcher and plays a script, recording every message it
// receives. Written apart from the launcher's own codec, byte for byte as the
// protocol gives it, so a fault in one is not hidden by the other.
//
// The script: "--script PATH" or TARN_FAKE_GAME_SCRIPT names a file with one
// step per line, each a JSON array; empty lines and lines starting "#" are
// skipped. A text "$Command.N" in a step stands for argument N (as text) of
// the last received message named Command; "$udp.from" for the sender of the
// last datagram expected.
//
//   ["send", "GameState", "Idle"]        send a message: JSON numbers are
//                                         integer arguments, texts are texts
//   ["expect", "CreateLobby"]            wait (20 s at most) for a message with
//                                         that command; others are recorded and
//                                         passed over. Missed: exit code 3
//   ["bind_udp", "$CreateLobby.1"]       bind the game's UDP socket on 127.0.0.1
//   ["send_udp", "$JoinGame.0", "hi"]    send a datagram to "IP:port"; the payload
//                                         is the text, or "hex:0a0b" for bytes
//   ["expect_udp", "hi"]                 wait (20 s at most) for a datagram with that
//                                         payload ("hex:..." as above; null: any).
//                                         Missed: exit code 4. ["expect_udp", "hi",
//                                         "$JoinGame.0"] also checks the sender
//   ["send_udp_until", "$JoinGame.0", "hi", "ho"]
//                                         send "hi" every 100 ms until "ho" comes
//                                         (as expect_udp, a fourth item checks the
//                                         sender); for a peer that may not yet hold
//                                         its port
//   ["replay", "PATH", 30]               grow the replay at PATH (relative to the
//                                         working folder) to 30 tick records: the
//                                         header on the first call, then appended
//   ["sleep", 200]                       milliseconds
//   ["wait_file", "PATH"]                wait (120 s at most) until a file exists at
//                                         PATH: a test's signal that needs no server.
//                                         Missed: exit code 8
//   ["exit", 0]                          end now with that exit code
//   misbehaviours:
//   ["connect_after", 500]               (first step) connect only after that long
//   ["never_connect"]                    (first step) never connect; stay until killed
//   ["ignore_exit"]                      from now on, an "Exit" message does not end it
//   ["die"]                              killed by the system at once (SIGKILL): a crash
//   ["grandchild", 60000]                start a process of its own group that lives
//                                         that long; its pid goes to the messages file
//   ["cut_frame"]                        send half a frame, then close the link
//   ["oversize_frame"]                   send a frame with a 257-byte command
//   ["raw", "hex:..."]                   send bytes as they are
//   ["burst", [3000, "Pad"], ["GameState", "Ended"]]
//                                         send messages in one write; a leading
//                                         number repeats that message
//   ["close"]                            end the link's sending side
//   ["stop_reading"]                     read no more from the launcher (an "Exit"
//                                         then goes unseen)
//   ["flood", "GameState", "Idle"]       send that message over and over until the
//                                         link takes no more; stay until killed
//
// By default an "Exit" message ends the game with code 0 at once. After the
// last step the game waits for "Exit" (60 s at most, then exit code 5).
//
// Every received message is appended to the file "--messages PATH" or
// TARN_FAKE_GAME_MESSAGES names, one JSON object a line:
// {"command": "...", "args": [texts and numbers]}; an expected datagram as
// {"udp": payload, "from": "127.0.0.1:port"}; a grandchild as {"grandchild": pid}.
#pragma once

#include <string>
#include <vector>

// Plays the script against the launcher at ADDRESS ("IP:port"); gives the exit code.
int run_ulxnet_script(const std::string& address, const std::vector<std::string>& args);
