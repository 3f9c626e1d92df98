#include "runtime/runtime.hpp"

namespace desktop_lib::runtime {

void Runtime::spawn(std::function<void()> body) {
  workers_.submit([body = std::move(body)] {
    try {
      body();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a body's own failure ends only that body
    }
  });
}

}  // namespace desktop_lib::runtime
