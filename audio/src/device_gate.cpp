/*
 * Wraps an audio system so that listing devices, asking for the default output device and opening
 * streams run one at a time and under a deadline. Each such call goes through run_in_turn, which
 * starts a detached thread, takes the turn at the Gate and passes the result back through a shared
 * Pending. GatedSystem creates the single Gate and hands it to its hosts, which hand it to their
 * devices, so a stuck call on one host also holds up the others. Whatever the detached threads use
 * is captured by value or shared pointer, because they may outlive the caller.
 */
#include "quarn/audio/device_gate.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quarn::audio {

namespace {

using Clock = std::chrono::steady_clock;

// The turn of one device call. Waiting for it has a deadline, so a call that hangs
// holds only its own thread.
class Gate {
 public:
  bool enter(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The predicate is checked again at the deadline, so a turn freed at the last moment is still
    // taken. On false the gate is not held and leave() must not be called.
    if (!free_.wait_until(lock, deadline, [&] { return !busy_; })) return false;
    busy_ = true;
    // Starts the clock that hung() reads; time spent waiting for the turn is not counted.
    since_ = Clock::now();
    return true;
  }

  void leave() {
    {
      const std::lock_guard lock(mutex_);
      busy_ = false;
    }
    free_.notify_all();
  }

  // The call inside has run longer than `limit`: whoever comes now would only wait for
  // it to fail.
  bool hung(std::chrono::milliseconds limit) const {
    // The limit is the asking caller's own timeout: a call that has run for 3 s is hung for a
    // caller with 2 s but not for one with 5 s.
    const std::lock_guard lock(mutex_);
    return busy_ && Clock::now() - since_ > limit;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable free_;
  bool busy_ = false;
  Clock::time_point since_{};
};

// Meeting point of a caller and its detached thread, owned by both. Under the mutex either the
// thread sets `done` or the caller sets `abandoned`, so a result goes to the caller or to `late`,
// not to both.
template <class T>
struct Pending {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  bool abandoned = false;
  std::optional<T> result;
};

// Runs `call` on a thread of its own in its turn and waits for it until `timeout` has
// passed; none when it did not answer in time (or threw). A call that answers after its
// caller left hands its result to `late` and drops it, which closes a stream it built.
template <class T, class Call, class Late>
std::optional<T> run_in_turn(const std::shared_ptr<Gate>& gate, std::chrono::milliseconds timeout, Call call,
                             Late late) {
  // Gives up at once instead of adding one more thread that waits behind a stuck call.
  if (gate->hung(timeout)) return std::nullopt;
  // One deadline covers both the wait for the turn and the call: with a timeout of 2 s and a turn
  // that comes after 1.5 s, the caller waits only 0.5 s more.
  const Clock::time_point deadline = Clock::now() + timeout;
  auto pending = std::make_shared<Pending<T>>();
  try {
    std::thread([gate, pending, deadline, call = std::move(call), late = std::move(late)]() mutable {
      // No need to signal the caller, which stops waiting at the same deadline.
      if (!gate->enter(deadline)) return;
      {
        const std::lock_guard lock(pending->mutex);
        // The caller may have left just as the turn came; the call is then skipped, so no device
        // is opened for nobody.
        if (pending->abandoned) {
          gate->leave();
          return;
        }
      }
      std::optional<T> result;
      try {
        result.emplace(call());
      } catch (...) {
      }
      // The turn is given up before the result is delivered, so the next call need not wait for
      // `late` to finish.
      gate->leave();
      std::unique_lock lock(pending->mutex);
      if (pending->abandoned) {
        lock.unlock();
        if (result) late(*result);
        return;
      }
      pending->result = std::move(result);
      pending->done = true;
      pending->answered.notify_all();
    }).detach();
  } catch (...) {
    return std::nullopt;  // no thread to run it on
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->answered.wait_until(lock, deadline, [&] { return pending->done; })) {
    // Set under the same lock as the last check of `done`, so the thread cannot deliver unnoticed
    // in between.
    pending->abandoned = true;
    return std::nullopt;
  }
  return std::move(pending->result);
}

using StreamResult = std::expected<std::unique_ptr<Stream>, DeviceLayerError>;
using DeviceList = std::vector<std::shared_ptr<Device>>;
using ListResult = std::expected<DeviceList, DeviceLayerError>;

// Device whose stream opens take their turn at the gate; its id, name and ranges are asked of the
// inner device directly, on the caller's thread and with no deadline.
class GatedDevice final : public Device {
 public:
  GatedDevice(std::shared_ptr<Device> inner, std::shared_ptr<Gate> gate, DeviceGateTimeouts timeouts)
      : inner_(std::move(inner)), gate_(std::move(gate)), timeouts_(timeouts) {}

  std::optional<std::string> id() const override { return inner_->id(); }
  std::optional<std::string> name() const override { return inner_->name(); }
  std::expected<std::vector<ConfigRange>, DeviceLayerError> input_ranges() const override {
    return inner_->input_ranges();
  }
  std::expected<std::vector<ConfigRange>, DeviceLayerError> output_ranges() const override {
    return inner_->output_ranges();
  }

  StreamResult build_input_stream(const StreamConfig& config, SampleFormat format, InputDataCallback data,
                                  StreamErrorCallback error, std::chrono::milliseconds timeout) override {
    // The config is copied and the callbacks moved into the call, since after a timeout it may
    // still run when this method has returned.
    auto opened = run_in_turn<StreamResult>(
        gate_, timeout,
        [inner = inner_, config, format, data = std::move(data), error = std::move(error), timeout]() mutable {
          return inner->build_input_stream(config, format, std::move(data), std::move(error), timeout);
        },
        [](StreamResult&) {});
    // An empty outer optional means a timeout, an exception or no thread; an error from the device
    // itself travels inside the result and is returned unchanged.
    if (!opened) return std::unexpected(DeviceLayerError::TimedOut);
    return std::move(*opened);
  }

  StreamResult build_output_stream(const StreamConfig& config, SampleFormat format, OutputDataCallback data,
                                   StreamErrorCallback error) override {
    auto opened = run_in_turn<StreamResult>(
        gate_, timeouts_.output_open,
        [inner = inner_, config, format, data = std::move(data), error = std::move(error)]() mutable {
          return inner->build_output_stream(config, format, std::move(data), std::move(error));
        },
        [](StreamResult&) {});
    if (!opened) return std::unexpected(DeviceLayerError::TimedOut);
    return std::move(*opened);
  }

 private:
  std::shared_ptr<Device> inner_;
  std::shared_ptr<Gate> gate_;
  DeviceGateTimeouts timeouts_;
};

class GatedHost final : public Host {
 public:
  GatedHost(std::shared_ptr<Host> inner, std::shared_ptr<Gate> gate, DeviceGateTimeouts timeouts)
      : inner_(std::move(inner)), gate_(std::move(gate)), timeouts_(timeouts), last_(std::make_shared<LastLists>()) {}

  std::string_view name() const override { return inner_->name(); }
  ListResult input_devices() override { return listing(true); }
  ListResult output_devices() override { return listing(false); }

  std::optional<std::shared_ptr<Device>> default_output_device() override {
    using Answer = std::optional<std::shared_ptr<Device>>;
    auto answer = run_in_turn<Answer>(
        gate_, timeouts_.listing, [inner = inner_] { return inner->default_output_device(); }, [](Answer&) {});
    // No answer in time and no default device look the same to the caller.
    if (!answer || !*answer) return std::nullopt;
    return std::make_shared<GatedDevice>(std::move(**answer), gate_, timeouts_);
  }

 private:
  // The host's last lists, kept for the listings that do not answer in time; a listing
  // that answers late still brings them up to date.
  struct LastLists {
    std::mutex mutex;
    std::optional<DeviceList> inputs;
    std::optional<DeviceList> outputs;

    // The optional tells "never listed" from "listed and empty": an empty list is kept and served
    // like any other.
    void keep(bool input, const DeviceList& list) {
      const std::lock_guard lock(mutex);
      (input ? inputs : outputs) = list;
    }
    std::optional<DeviceList> get(bool input) {
      const std::lock_guard lock(mutex);
      return input ? inputs : outputs;
    }
  };

  ListResult listing(bool input) {
    // Captures the gate and timeouts rather than `this`, because the late handler may call it
    // after the host is gone.
    auto wrap = [gate = gate_, timeouts = timeouts_](const DeviceList& devices) {
      DeviceList out;
      out.reserve(devices.size());
      for (const auto& device : devices) out.push_back(std::make_shared<GatedDevice>(device, gate, timeouts));
      return out;
    };
    auto answer = run_in_turn<ListResult>(
        gate_, timeouts_.listing,
        [inner = inner_, input] { return input ? inner->input_devices() : inner->output_devices(); },
        [last = last_, input, wrap](ListResult& late) {
          if (late) last->keep(input, wrap(*late));
        });
    if (!answer) {
      // Falls back to the kept list, whose devices are already gated; TimedOut is returned only if
      // this direction has never been listed.
      if (auto kept = last_->get(input)) return std::move(*kept);
      return std::unexpected(DeviceLayerError::TimedOut);
    }
    // An error that arrives in time is passed on as it is and leaves the kept list untouched.
    if (!*answer) return std::unexpected(answer->error());
    DeviceList devices = wrap(**answer);
    last_->keep(input, devices);
    return devices;
  }

  std::shared_ptr<Host> inner_;
  std::shared_ptr<Gate> gate_;
  DeviceGateTimeouts timeouts_;
  std::shared_ptr<LastLists> last_;
};

// Root of the wrappers and owner of the one gate they share. Asking for hosts does not itself take
// a turn.
class GatedSystem final : public AudioSystem {
 public:
  GatedSystem(std::shared_ptr<AudioSystem> inner, DeviceGateTimeouts timeouts)
      : inner_(std::move(inner)), gate_(std::make_shared<Gate>()), timeouts_(timeouts) {}

  std::string_view platform() const override { return inner_->platform(); }
  std::vector<std::shared_ptr<Host>> capture_hosts() override { return gated(inner_->capture_hosts()); }
  std::vector<std::shared_ptr<Host>> output_hosts() override { return gated(inner_->output_hosts()); }
  std::shared_ptr<Host> default_output_host() override {
    std::shared_ptr<Host> host = inner_->default_output_host();
    return host ? gated(host) : nullptr;
  }

 private:
  // One gated host per host name, so its last lists outlive the call that listed them.
  std::shared_ptr<Host> gated(const std::shared_ptr<Host>& host) {
    const std::lock_guard lock(hosts_mutex_);
    // The first host seen under a name stays the wrapped one; a later object with that name yields
    // the existing wrapper. Capture and output hosts of the same name therefore share one
    // GatedHost.
    auto [it, inserted] = hosts_.try_emplace(std::string(host->name()));
    if (inserted) it->second = std::make_shared<GatedHost>(host, gate_, timeouts_);
    return it->second;
  }
  std::vector<std::shared_ptr<Host>> gated(const std::vector<std::shared_ptr<Host>>& hosts) {
    std::vector<std::shared_ptr<Host>> out;
    out.reserve(hosts.size());
    // The mutex is taken anew for each host by the other overload; it is not recursive, so it must
    // not be held here.
    for (const auto& host : hosts) out.push_back(gated(host));
    return out;
  }

  std::shared_ptr<AudioSystem> inner_;
  std::shared_ptr<Gate> gate_;
  DeviceGateTimeouts timeouts_;
  std::mutex hosts_mutex_;
  std::map<std::string, std::shared_ptr<Host>, std::less<>> hosts_;
};

}  // namespace

std::shared_ptr<AudioSystem> make_gated_system(std::shared_ptr<AudioSystem> inner, DeviceGateTimeouts timeouts) {
  return std::make_shared<GatedSystem>(std::move(inner), timeouts);
}

}  // namespace quarn::audio
