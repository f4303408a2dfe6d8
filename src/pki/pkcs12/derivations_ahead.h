// The key derivations of one PFX load started ahead, each on a thread of its own, and found
// again by the name of their parameters; what was not started ahead is derived where needed.
#pragma once

#include <functional>
#include <future>
#include <string>
#include <unordered_map>

#include "util/byte_array.h"
#include "util/secure_memory.h"

namespace tessary {

class TKvDerivationsAhead {
  public:
    using TKvWork = std::function<ByteArray()>;

    TKvDerivationsAhead() = default;
    // Waits for every derivation still running and wipes what was never taken.
    ~TKvDerivationsAhead();
    TKvDerivationsAhead(const TKvDerivationsAhead&) = delete;
    TKvDerivationsAhead& operator=(const TKvDerivationsAhead&) = delete;

    // Starts work under name; nothing when that name runs already or no thread can be had.
    // Whatever work reads must outlive this object.
    void Start(const std::string& name, TKvWork work);
    // The result of the derivation started under name (its exception raised here, if it raised
    // one), else work's result computed on this thread.
    SecureBytes Take(const std::string& name, const TKvWork& work);
    size_t Running() const noexcept { return FPending.size(); }

  private:
    std::unordered_map<std::string, std::future<ByteArray>> FPending;
};

}  // namespace tessary
