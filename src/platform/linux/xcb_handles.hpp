#pragma once
// Owners of what XCB hands out: a connection, and the replies it allocates with malloc.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace kestrova::platform {

struct ConnectionClose {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using ConnectionHandle = std::unique_ptr<xcb_connection_t, ConnectionClose>;

struct ReplyFree {
  void operator()(void* reply) const { std::free(reply); }
};
template <class Reply>
using ReplyHandle = std::unique_ptr<Reply, ReplyFree>;

}  // namespace kestrova::platform
