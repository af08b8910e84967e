// Process-wide objects: one function-local static per type, built on first
// use (thread-safe) and destroyed at exit.
#ifndef DEVPROF_SINGLETON_H
#define DEVPROF_SINGLETON_H

namespace analysis::vtvp::common::singleton {

template <typename T>
class Singleton {
public:
    virtual ~Singleton() = default;

    static T *instance()
    {
        static T value;
        return &value;
    }

protected:
    Singleton() = default;
    Singleton(const Singleton &) = delete;
    Singleton &operator=(const Singleton &) = delete;
};

}  // namespace analysis::vtvp::common::singleton

#endif
