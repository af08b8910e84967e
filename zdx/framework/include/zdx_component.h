// Request types, component types, the table that maps one to the other, and
// the interface every component of a framework server implements.
#ifndef ZDX_COMPONENT_H
#define ZDX_COMPONENT_H

#include <cstddef>
#include <memory>
#include <string>

#include "zdx_api.h"
#include "zdx_types.h"

namespace Zdx {

struct ZdxComponentMap {
    ComponentType componentType;
    cmd_class reqType;
    const char *key;
    const char *name;
};

constexpr size_t COMPONENT_TABLE_SIZE = 11;

// First row with that component type; NR_IDE_CMD_CLASS when none.
cmd_class GetReqTypeByComponentType(ComponentType type);
// First row with that request type; NR_COMPONENTS when none.
ComponentType GetComponentTypeByReqType(cmd_class reqType);

}  // namespace Zdx

extern const Zdx::ZdxComponentMap g_componentsInfo[Zdx::COMPONENT_TABLE_SIZE];

// A component serves every request whose type maps to its GetType(). It is
// called from several worker threads at once.
class ZdxComponent {
public:
    virtual ~ZdxComponent() = default;
    virtual int Init() = 0;
    virtual std::string GetInfo() { return "None"; }
    virtual ComponentType GetType() = 0;
    // handle: the session the request came on; req: the whole request,
    // header and payload. A long-link component that takes handles owns the
    // handle from this call on (it may free it before returning), so the
    // worker never looks at it again.
    virtual int Process(CommHandle &handle, const std::shared_ptr<Zdx::MsgProto> &req) = 0;
    // Whether Process takes the handle of a long link; when not, the worker
    // closes the session after Process.
    virtual bool TakesHandle() { return true; }
    virtual int UnInit() = 0;
};

#endif
