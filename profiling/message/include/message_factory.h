// Profiling messages made by full type name ("analysis.vtvp.proto.
// FileChunkReq" ...) from the compiled schema's descriptor pool and the
// runtime's message factory.
#ifndef DEVPROF_MESSAGE_FACTORY_H
#define DEVPROF_MESSAGE_FACTORY_H

#include <google/protobuf/message.h>

#include <memory>
#include <string>

namespace analysis::vtvp::message {

// A new, empty message of that type; null (with a log line) for a name the
// schema does not hold.
std::shared_ptr<google::protobuf::Message> CreateMessage(const std::string &fullName);

}  // namespace analysis::vtvp::message

#endif
