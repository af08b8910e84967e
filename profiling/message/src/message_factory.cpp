/*
 * Creates an empty protobuf message from its full type name, using the descriptors and the factory
 * of the types compiled into the program; an unknown name gives null.
 */
#include "message_factory.h"

#include <google/protobuf/descriptor.h>

#include "prof_log.h"

namespace analysis::vtvp::message {

std::shared_ptr<google::protobuf::Message> CreateMessage(const std::string &fullName)
{
    using google::protobuf::DescriptorPool;
    using google::protobuf::MessageFactory;
    const DescriptorPool *pool = DescriptorPool::generated_pool();
    const google::protobuf::Descriptor *type = pool->FindMessageTypeByName(fullName);
    if (type == nullptr) {
        // The schema registers itself at load; one more look covers a lookup
        // that raced with that.
        type = pool->FindMessageTypeByName(fullName);
    }
    if (type == nullptr) {
        PROF_LOGW("Failed to FindMessageTypeByName, name=%s", fullName.c_str());
        return nullptr;
    }
    MessageFactory *factory = MessageFactory::generated_factory();
    if (factory == nullptr) {
        PROF_LOGE("Failed to generated_factory by descriptor of name=%s", fullName.c_str());
        return nullptr;
    }
    // The prototype is the factory's shared default instance and must be neither changed nor
    // deleted here.
    const google::protobuf::Message *prototype = factory->GetPrototype(type);
    if (prototype == nullptr) {
        PROF_LOGE("Failed to GetPrototype by descriptor of name=%s", fullName.c_str());
        return nullptr;
    }
    // New() makes a separate heap object of the same concrete type. The shared_ptr becomes its
    // sole owner, so callers can fill it without touching the prototype.
    return std::shared_ptr<google::protobuf::Message>(prototype->New());
}

}  // namespace analysis::vtvp::message
