/*
 * Runs a WebRTC peer connection on GStreamer's webrtcbin: a factory function builds a pipeline
 * around one webrtcbin, connects its signals and starts it, and the returned object drives it
 * through action signals and properties. Requests that answer through a GstPromise become
 * awaitables completed through the caller's executor. In the other direction, new tracks and ICE
 * candidates arrive on webrtcbin's threads and are posted to that executor, while decoded audio
 * goes straight to the audio sink on the streaming thread. Both sides meet in one shared state
 * block, whose alive flag is cleared on close to stop late callbacks.
 */
#include "quarn/room_client/gst_peer_connection.hpp"

#define GST_USE_UNSTABLE_API  // webrtcbin's library headers ask for it
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <map>
#include <mutex>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quarn/room_client/opus_pcm.hpp"

namespace quarn::room_client {

namespace {

void ensure_gst() {
  // Connections may be made from several threads; call_once makes the later callers wait until
  // gst_init has finished.
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

struct StructureDeleter {
  void operator()(GstStructure* s) const { gst_structure_free(s); }
};
using Structure = std::unique_ptr<GstStructure, StructureDeleter>;

// Carries the result of one promise across threads. The structure is an owned copy, so it stays
// valid after the promise is gone.
struct PromiseReply {
  GstPromiseResult result = GST_PROMISE_RESULT_PENDING;
  Structure reply;
};

// Runs one webrtcbin request that answers through a GstPromise: `start` emits the signal
// with the promise, the reply is copied on webrtcbin's thread and handed back on `executor`.
// Not a coroutine itself: GCC 12 destroys temporaries passed to coroutine parameters twice.
asio::awaitable<PromiseReply> await_promise(asio::any_io_executor executor, std::function<void(GstPromise*)> start) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(PromiseReply)>(
      [executor, start = std::move(start)](auto handler) {
        using Handler = decltype(handler);
        struct Pending {
          Handler handler;
          asio::any_io_executor executor;
        };
        // On the heap because the promise callback runs after this initiating function may have
        // returned. The posted lambda below frees it.
        auto* pending = new Pending{std::move(handler), executor};
        GstPromise* promise = gst_promise_new_with_change_func(
            [](GstPromise* p, gpointer data) {
              auto* waiting = static_cast<Pending*>(data);
              PromiseReply reply;
              reply.result = gst_promise_wait(p);
              // The promise owns its reply, so the structure is copied before the callback
              // returns.
              if (const GstStructure* s = gst_promise_get_reply(p)) reply.reply.reset(gst_structure_copy(s));
              asio::any_io_executor target = waiting->executor;
              asio::post(target, [waiting, reply = std::move(reply)]() mutable {
                // The handler is moved out and the block freed before the handler runs, since
                // running it resumes the coroutine, which may go on for long or start another
                // request.
                Handler h = std::move(waiting->handler);
                delete waiting;
                std::move(h)(std::move(reply));
              });
            },
            pending, nullptr);
        start(promise);
        // Gives up this function's own reference; webrtcbin holds another for as long as it has
        // the request in hand.
        gst_promise_unref(promise);
      },
      asio::use_awaitable);
}

// The failure a webrtcbin reply carries, if any.
std::optional<std::string> reply_error(const PromiseReply& reply, std::string_view what) {
  // An interrupted or expired promise counts as a failure, so callers don't mistake an abandoned
  // request for a finished one.
  if (reply.result != GST_PROMISE_RESULT_REPLIED) return std::string(what) + ": no reply";
  // A reply without a structure is a success: setting a description has nothing to return. Callers
  // that expect data check for it themselves.
  if (!reply.reply) return std::nullopt;
  GError* error = nullptr;
  // gst_structure_get hands out a copy of the error, which is why it is freed here after its
  // message has been taken.
  if (gst_structure_has_field(reply.reply.get(), "error") &&
      gst_structure_get(reply.reply.get(), "error", G_TYPE_ERROR, &error, nullptr) && error != nullptr) {
    std::string text = std::string(what) + ": " + error->message;
    g_error_free(error);
    return text;
  }
  return std::nullopt;
}

std::string sdp_text(const GstSDPMessage* message) {
  gchar* text = gst_sdp_message_as_text(message);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

const gchar* media_attribute(const GstSDPMedia* media, const char* name) {
  return gst_sdp_media_get_attribute_val(media, name);
}

// The state webrtcbin's threads reach: handlers and what the streaming threads need. Held
// by the signal connections, so it outlives the connection object until the element goes.
struct Shared {
  asio::any_io_executor executor;
  std::uint32_t output_rate = 48000;
  // Guards the three handlers and alive. The executor, the rate and the two element pointers are
  // filled in before the signals are connected and are only read afterwards, so they need no lock
  // for their values.
  std::mutex mutex;
  IceCandidateHandler on_candidate;
  RemoteTrackHandler on_track;
  AudioSink audio_sink;
  bool alive = true;
  GstElement* pipeline = nullptr;  // not owned; valid while alive
  GstElement* webrtc = nullptr;    // not owned; valid while alive
};

// The description webrtcbin uses now ("local-description" / "remote-description").
template <class F>
void with_description(GstElement* webrtc, const char* property, F&& f) {
  GstWebRTCSessionDescription* description = nullptr;
  g_object_get(webrtc, property, &description, nullptr);
  // Before a description is set, f is not called and the caller keeps its defaults. The message
  // passed to f is valid only during the call, so f must copy whatever it keeps.
  if (description == nullptr) return;
  f(description->sdp);
  gst_webrtc_session_description_free(description);
}

// Hands `value` to one of the handlers on the connection's executor, unless the
// connection closed meanwhile. The handler is copied out so that it runs unlocked.
template <class Handler, class Value>
void deliver(const std::shared_ptr<Shared>& shared, Handler Shared::*member, Value value) {
  // A weak reference, so that a queued task does not prolong the state's life.
  std::weak_ptr<Shared> weak = shared;
  asio::post(shared->executor, [weak, member, value = std::move(value)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    Handler handler;
    {
      const std::lock_guard lock(self->mutex);
      // Tested when the task runs, not when it is posted: a close in between drops the value. For
      // the same reason a handler installed after posting but before the task runs still receives
      // it.
      if (!self->alive) return;
      handler = (*self).*member;
    }
    if (handler) handler(std::move(value));
  });
}

// The decoding state of one Opus pad. Opus packets build on earlier ones, so each track needs a
// decoder of its own. The appsink owns this object through its destroy callback, and pcm is kept
// between packets to reuse its memory.
struct TrackDecoder {
  std::weak_ptr<Shared> shared;
  std::string track_id;
  OpusPcmDecoder decoder;
  std::vector<std::int16_t> pcm;
};

// Runs on the pad's streaming thread for each depayloaded packet: pulls the sample, decodes it and
// passes the PCM to the audio sink before returning.
GstFlowReturn on_opus_sample(GstAppSink* sink, gpointer data) {
  auto* track = static_cast<TrackDecoder*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  // A null sample means the appsink has stopped or reached the end of the stream.
  if (sample == nullptr) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    // decode appends, so the previous packet's samples must go first. It may also succeed and add
    // nothing, while its resampler waits for a full chunk; the sink is not called then.
    track->pcm.clear();
    // A packet libopus refuses is dropped; the next one decodes again.
    if (track->decoder.decode(std::span<const std::uint8_t>(map.data, map.size), track->pcm) && !track->pcm.empty()) {
      if (auto shared = track->shared.lock()) {
        // Held during the sink call, so once close has cleared alive no call is running and none
        // follows. The sink must therefore not call close or a handler setter of the same
        // connection, which would lock this non-recursive mutex again, and it should return
        // quickly.
        const std::lock_guard lock(shared->mutex);
        if (shared->alive && shared->audio_sink) shared->audio_sink(track->track_id, track->pcm);
      }
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// The remote track behind a new source pad: its media section's mid and "a=msid" line.
RemoteTrack remote_track_of(GstElement* webrtc, GstPad* pad, MediaKind kind) {
  RemoteTrack track;
  track.kind = kind;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  if (transceiver != nullptr) {
    gchar* mid = nullptr;
    g_object_get(transceiver, "mid", &mid, nullptr);
    if (mid != nullptr) track.mid = mid;
    g_free(mid);
    gst_object_unref(transceiver);
  }
  // The pad knows its transceiver's mid but not the stream and track names, which stand in the
  // remote SDP. The section with the same mid supplies them: "a=msid:s1 t1" gives stream_id "s1"
  // and track_id "t1".
  with_description(webrtc, "remote-description", [&track](const GstSDPMessage* sdp) {
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
      const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
      const gchar* mid = media_attribute(media, "mid");
      if (mid == nullptr || track.mid != mid) continue;
      if (const gchar* msid = media_attribute(media, "msid")) {
        const std::string_view value(msid);
        const auto space = value.find(' ');
        // Without a space find returns npos and substr takes the whole value as the stream id,
        // leaving the track id to the fallback below.
        track.stream_id = std::string(value.substr(0, space));
        if (space != std::string_view::npos) track.track_id = std::string(value.substr(space + 1));
      }
    }
  });
  // Keeps the track addressable when the section has no msid or the msid names no track.
  if (track.track_id.empty()) track.track_id = track.mid;
  return track;
}

// Called by webrtcbin for each new pad. It builds the branch that consumes the pad's data,
// depayloader and appsink for Opus or a fakesink otherwise, and then announces the track.
void on_pad_added(GstElement* webrtc, GstPad* pad, gpointer data) {
  auto shared = *static_cast<std::shared_ptr<Shared>*>(data);
  // webrtcbin reports its sink pads through the same signal; received media comes out of source
  // pads.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // The pad may not have negotiated caps yet; the query then tells what it can produce.
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* structure = gst_caps_get_structure(caps, 0);
  const gchar* media = structure != nullptr ? gst_structure_get_string(structure, "media") : nullptr;
  const gchar* encoding = structure != nullptr ? gst_structure_get_string(structure, "encoding-name") : nullptr;
  const bool opus = media != nullptr && std::string_view(media) == "audio" && encoding != nullptr &&
                    g_ascii_strcasecmp(encoding, "OPUS") == 0;
  // Whatever is not marked as video is reported as audio, also when the caps name no media type.
  const MediaKind kind = media != nullptr && std::string_view(media) == "video" ? MediaKind::Video : MediaKind::Audio;
  gst_caps_unref(caps);

  GstElement* pipeline = nullptr;
  {
    // Locked just long enough to test alive and read the pointer. Holding it on would deadlock in
    // deliver's task if that ran at once, and would stall the audio of other tracks.
    const std::lock_guard lock(shared->mutex);
    if (!shared->alive) return;
    pipeline = shared->pipeline;
  }
  const RemoteTrack track = remote_track_of(webrtc, pad, kind);
  GstElement* head = nullptr;
  if (opus) {
    auto decoder = OpusPcmDecoder::create(shared->output_rate);
    GstElement* depay = gst_element_factory_make("rtpopusdepay", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (decoder && depay != nullptr && sink != nullptr) {
      // With sync off, samples pass on arrival instead of waiting for the clock. With async off, a
      // sink added to a running pipeline does not make the pipeline wait for its first buffer.
      g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
      auto* context = new TrackDecoder{shared, track.track_id, std::move(*decoder), {}};
      GstAppSinkCallbacks callbacks{};
      callbacks.new_sample = on_opus_sample;
      // From here the appsink owns the context and deletes it through the last argument when the
      // callbacks are released.
      gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, context,
                                 [](gpointer p) { delete static_cast<TrackDecoder*>(p); });
      gst_bin_add_many(GST_BIN(pipeline), depay, sink, nullptr);
      gst_element_link(depay, sink);
      // Started from the downstream end, so that the depayloader has a running sink to push into.
      gst_element_sync_state_with_parent(sink);
      gst_element_sync_state_with_parent(depay);
      head = depay;
    } else {
      // Either element may exist without the other, and neither has been given to the pipeline, so
      // they are released here.
      if (depay != nullptr) gst_object_unref(depay);
      if (sink != nullptr) gst_object_unref(sink);
    }
  }
  if (head == nullptr) {
    // Video (this client shows none) and anything undecodable flow into a sink that drops them.
    head = gst_element_factory_make("fakesink", nullptr);
    if (head == nullptr) return;
    g_object_set(head, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), head);
    gst_element_sync_state_with_parent(head);
  }
  GstPad* sink_pad = gst_element_get_static_pad(head, "sink");
  gst_pad_link(pad, sink_pad);
  gst_object_unref(sink_pad);

  // Announced after the branch is linked, and for discarded tracks too, so the handler learns of
  // video as well.
  deliver(shared, &Shared::on_track, track);
}

void on_ice_candidate(GstElement* webrtc, guint mline, gchar* candidate, gpointer data) {
  auto shared = *static_cast<std::shared_ptr<Shared>*>(data);
  // An empty candidate marks the end of gathering and is not passed on.
  if (candidate == nullptr || *candidate == '\0') return;
  IceCandidate found{candidate, {}, static_cast<int>(mline)};
  // Sends the mid along with the line index. If the local description is not available yet or has
  // no such section, sdp_mid stays empty and the index alone identifies the section.
  with_description(webrtc, "local-description", [&found, mline](const GstSDPMessage* sdp) {
    if (mline >= gst_sdp_message_medias_len(sdp)) return;
    if (const gchar* mid = media_attribute(gst_sdp_message_get_media(sdp, mline), "mid")) found.sdp_mid = mid;
  });
  deliver(shared, &Shared::on_candidate, std::move(found));
}

// Each signal connection gets its own heap-allocated shared_ptr, deleted by release_shared when
// GLib drops the closure. Shared points back to the elements with plain pointers, so this forms no
// reference cycle.
void* shared_copy(const std::shared_ptr<Shared>& shared) { return new std::shared_ptr<Shared>(shared); }
void release_shared(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(data); }

// Owns the pipeline, and through it webrtcbin, whose pointer is merely borrowed. Promise-based
// calls go through create and set_description; the rest emit a signal or read a property directly.
class GstPeerConnection final : public PeerConnection {
 public:
  GstPeerConnection(std::shared_ptr<Shared> shared, GstElement* pipeline, GstElement* webrtc)
      : shared_(std::move(shared)), pipeline_(pipeline), webrtc_(webrtc) {}

  ~GstPeerConnection() override {
    // The pipeline has to reach the NULL state before its last reference goes, and close does
    // that. After an explicit close this call returns at once.
    close();
    gst_object_unref(pipeline_);
  }

  std::expected<void, RoomError> create_data_channel(std::string_view label, bool ordered) override {
    GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, ordered ? TRUE : FALSE, nullptr);
    // An unordered channel is made lossy as well: zero retransmissions, so a lost message is not
    // sent again.
    if (!ordered) gst_structure_set(options, "max-retransmits", G_TYPE_INT, 0, nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    const std::string name(label);
    g_signal_emit_by_name(webrtc_, "create-data-channel", name.c_str(), options, &channel);
    gst_structure_free(options);
    if (channel == nullptr) return std::unexpected(RoomError::media("data channel " + name + " not created"));
    // The signal returns a reference that we own; close releases it.
    channels_.push_back(channel);
    return {};
  }

  std::expected<void, RoomError> add_recvonly_transceiver(MediaKind kind) override {
    // The codec we ask for: stereo Opus, and VP8 for the video sections LiveKit expects.
    GstCaps* caps = gst_caps_from_string(
        kind == MediaKind::Audio
            ? "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2"
            : "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000");
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                          &transceiver);
    gst_caps_unref(caps);
    if (transceiver == nullptr) return std::unexpected(RoomError::media("transceiver not added"));
    // webrtcbin keeps the transceiver itself, so the returned reference can go at once.
    gst_object_unref(transceiver);
    return {};
  }

  asio::awaitable<std::expected<std::string, RoomError>> create_offer(OfferOptions options) override {
    // webrtcbin restarts ICE on its own terms; the option is what LiveKit's resume asks for.
    (void)options;
    auto offer = co_await create("create-offer", "offer");
    co_return offer;
  }

  asio::awaitable<std::expected<std::string, RoomError>> create_answer() override {
    auto answer = co_await create("create-answer", "answer");
    co_return answer;
  }

  asio::awaitable<std::expected<void, RoomError>> set_local_description(SessionDescription description) override {
    auto set = co_await set_description("set-local-description", description);
    co_return set;
  }

  asio::awaitable<std::expected<void, RoomError>> set_remote_description(SessionDescription description) override {
    auto set = co_await set_description("set-remote-description", description);
    co_return set;
  }

  std::expected<void, RoomError> set_configuration(const std::vector<IceServer>& servers) override {
    // Applied in list order. stun-server is a single property, so the last STUN address wins,
    // while TURN servers add up. Addresses with other schemes are passed over, and a refused TURN
    // server ends the loop with the earlier ones still in place.
    for (const auto& server : servers) {
      for (const auto& url : server.urls) {
        if (url.starts_with("stun:")) {
          const std::string stun = "stun://" + url.substr(5);
          g_object_set(webrtc_, "stun-server", stun.c_str(), nullptr);
        } else if (url.starts_with("turn:") || url.starts_with("turns:")) {
          const bool tls = url.starts_with("turns:");
          // The user name and credential become part of a URI, where a raw ':' or '@' would shift
          // its boundaries, so reserved characters are escaped.
          gchar* user = g_uri_escape_string(server.username.c_str(), nullptr, FALSE);
          gchar* secret = g_uri_escape_string(server.credential.c_str(), nullptr, FALSE);
          const std::string turn = std::string(tls ? "turns://" : "turn://") + user + ":" + secret + "@" +
                                   url.substr(tls ? 6 : 5);
          g_free(user);
          g_free(secret);
          gboolean added = FALSE;
          g_signal_emit_by_name(webrtc_, "add-turn-server", turn.c_str(), &added);
          // The address carries the credential: the failure names no part of it.
          if (!added) return std::unexpected(RoomError::media("TURN server not accepted"));
        }
      }
    }
    return {};
  }

  // PublisherTransport asks this before making an offer and postpones the new one while the last
  // is unanswered.
  bool has_local_offer_without_answer() const override {
    GstWebRTCSignalingState state = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(webrtc_, "signaling-state", &state, nullptr);
    return state == GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER;
  }

  bool connected() const override {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc_, "connection-state", &state, nullptr);
    return state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
  }

  bool closed() const override { return closed_; }

  std::expected<void, RoomError> add_ice_candidate(const IceCandidate& candidate) override {
    if (closed_) return std::unexpected(RoomError::connection("peer connection closed"));
    // Starting value for candidates without a usable mid; a negative index counts as section 0.
    guint mline = static_cast<guint>(std::max(candidate.sdp_mline_index, 0));
    if (!candidate.sdp_mid.empty()) {
      // A mid found in the remote description overrides the index: mid "audio" in the third
      // section gives mline 2 whatever the candidate's index says.
      with_description(webrtc_, "remote-description", [&](const GstSDPMessage* sdp) {
        for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
          const gchar* mid = media_attribute(gst_sdp_message_get_media(sdp, i), "mid");
          if (mid != nullptr && candidate.sdp_mid == mid) mline = i;
        }
      });
    }
    // The signal returns nothing, so success here means the candidate was handed over, not that it
    // was usable.
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, candidate.candidate.c_str());
    return {};
  }

  void set_ice_candidate_handler(IceCandidateHandler handler) override {
    const std::lock_guard lock(shared_->mutex);
    shared_->on_candidate = std::move(handler);
  }
  void set_track_handler(RemoteTrackHandler handler) override {
    const std::lock_guard lock(shared_->mutex);
    shared_->on_track = std::move(handler);
  }
  void set_audio_sink(AudioSink sink) override {
    // Waits for a sink call in progress, so the old sink is no longer running when this returns.
    const std::lock_guard lock(shared_->mutex);
    shared_->audio_sink = std::move(sink);
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    {
      // The lock must be released before the state change below. Going to NULL waits for the
      // streaming threads, and one of them may be waiting for this mutex in on_opus_sample. For
      // the same reason close must not be called from such a thread.
      const std::lock_guard lock(shared_->mutex);
      shared_->alive = false;
    }
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    for (auto* channel : channels_) g_object_unref(channel);
    channels_.clear();
  }

 private:
  // Shared path of offer and answer: signal is both the request emitted and the prefix of error
  // texts, and field names the reply's entry that holds the description.
  asio::awaitable<std::expected<std::string, RoomError>> create(const char* signal, const char* field) {
    if (closed_) co_return std::unexpected(RoomError::connection("peer connection closed"));
    GstElement* webrtc = webrtc_;
    auto reply = co_await await_promise(shared_->executor, [webrtc, signal](GstPromise* promise) {
      g_signal_emit_by_name(webrtc, signal, nullptr, promise);
    });
    if (auto failed = reply_error(reply, signal)) co_return std::unexpected(RoomError::media(std::move(*failed)));
    GstWebRTCSessionDescription* description = nullptr;
    // The getter returns a copy of the boxed description, so it is freed below, independently of
    // the reply.
    if (!reply.reply || !gst_structure_get(reply.reply.get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                                           &description, nullptr) ||
        description == nullptr) {
      co_return std::unexpected(RoomError::media(std::string(signal) + ": no description"));
    }
    std::string text = sdp_text(description->sdp);
    gst_webrtc_session_description_free(description);
    co_return text;
  }

  // `description` lives in the calling coroutine's frame, which awaits this one.
  asio::awaitable<std::expected<void, RoomError>> set_description(const char* signal,
                                                                  const SessionDescription& description) {
    if (closed_) co_return std::unexpected(RoomError::connection("peer connection closed"));
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(description.sdp.c_str(), &sdp) != GST_SDP_OK) {
      co_return std::unexpected(RoomError::media(std::string(signal) + ": description does not parse"));
    }
    // Takes ownership of sdp; freeing native frees both.
    GstWebRTCSessionDescription* native = gst_webrtc_session_description_new(
        description.type == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    GstElement* webrtc = webrtc_;
    // The lambda borrows native, which stays valid because it is freed after the reply has
    // arrived.
    auto reply = co_await await_promise(shared_->executor, [webrtc, signal, native](GstPromise* promise) {
      g_signal_emit_by_name(webrtc, signal, native, promise);
    });
    // Freed before the reply is examined, so the success and error paths both release it.
    gst_webrtc_session_description_free(native);
    if (auto failed = reply_error(reply, signal)) co_return std::unexpected(RoomError::media(std::move(*failed)));
    co_return std::expected<void, RoomError>{};
  }

  std::shared_ptr<Shared> shared_;
  GstElement* pipeline_;
  GstElement* webrtc_;
  std::vector<GstWebRTCDataChannel*> channels_;
  // Read and written without the mutex, unlike alive, so the methods of one connection must not
  // run concurrently.
  bool closed_ = false;
};

}  // namespace

std::expected<std::shared_ptr<PeerConnection>, RoomError> make_gst_peer_connection(asio::any_io_executor executor,
                                                                                   GstPeerOptions options) {
  ensure_gst();
  // Checked up front so that a missing plugin is reported by name, rather than surfacing later
  // when webrtcbin or a new pad needs the element.
  for (const char* element : {"webrtcbin", "nicesrc", "dtlssrtpdec", "srtpdec", "sctpdec", "rtpopusdepay", "appsink"}) {
    GstElementFactory* factory = gst_element_factory_find(element);
    if (factory == nullptr) {
      return std::unexpected(RoomError::media(std::string("GStreamer element missing: ") + element));
    }
    gst_object_unref(factory);
  }
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (pipeline == nullptr || webrtc == nullptr) {
    if (pipeline != nullptr) gst_object_unref(pipeline);
    if (webrtc != nullptr) gst_object_unref(webrtc);
    return std::unexpected(RoomError::media("webrtcbin not created"));
  }
  // LiveKit bundles everything on one transport.
  g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  // The pipeline takes over the new element's floating reference, so webrtc must not be released
  // separately from here on.
  gst_bin_add(GST_BIN(pipeline), webrtc);

  auto shared = std::make_shared<Shared>();
  shared->executor = executor;
  shared->output_rate = options.output_rate;
  shared->pipeline = pipeline;
  shared->webrtc = webrtc;
  // Connected once shared is filled, because a handler may run on another thread as soon as the
  // pipeline starts.
  g_signal_connect_data(webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate), shared_copy(shared), release_shared,
                        GConnectFlags{});
  g_signal_connect_data(webrtc, "pad-added", G_CALLBACK(on_pad_added), shared_copy(shared), release_shared,
                        GConnectFlags{});

  GstWebRTCICE* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (ice != nullptr) {
    // Given to the ICE agent before the start. An empty list leaves the choice of interfaces to
    // the agent, and an address it refuses is skipped.
    for (const auto& address : options.local_addresses) {
      gboolean added = FALSE;
      g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
    }
    gst_object_unref(ice);
  }

  // Created before the start, so that on the failure below its destructor stops and releases the
  // pipeline.
  auto connection = std::make_shared<GstPeerConnection>(shared, pipeline, webrtc);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return std::unexpected(RoomError::media("webrtcbin does not start"));
  }
  return std::shared_ptr<PeerConnection>(std::move(connection));
}

PeerConnectionFactory gst_peer_connection_factory(asio::any_io_executor executor, GstPeerOptions options) {
  // Captures copies, so the factory can be kept and called repeatedly; each call builds a separate
  // pipeline.
  return [executor, options]() { return make_gst_peer_connection(executor, options); };
}

}  // namespace quarn::room_client
