/*
 * Builds notification events stamped with the program's fixed kind and an empty request id.
 */
#include "notify/types.h"

#include <utility>

namespace tovik::notify {

Event NewEvent(std::string tool, std::string event, std::string title, std::string message) {
  return Event{
      .type = kCodeNotifyType,
      .tool = std::move(tool),
      .event = std::move(event),
      .title = std::move(title),
      .message = std::move(message),
  };
}

}  // namespace tovik::notify
