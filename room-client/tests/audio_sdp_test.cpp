/*
 * Tests the text functions that adapt audio session descriptions: forcing Opus to stereo, reading
 * rtpmap and fmtp lines, and turning inactive into recvonly. Most tests are tables whose lines are
 * joined by join and description into a full text and compared with the exact expected text. Line
 * endings and untouched lines therefore count as much as the changed line. A case that expects no
 * change compares the result with its own input.
 */
#include "quarn/room_client/audio_sdp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quarn::room_client {
namespace {

// With separator "\n" the lines "a" and "b" give "a\nb\n", or "a\nb" without the final separator.
std::string join(const std::vector<std::string>& lines, std::string_view separator, bool final_separator = true) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += separator;
    out += lines[i];
  }
  if (final_separator) out += separator;
  return out;
}

// The lines before the first media section, the same in each text that description builds. They
// hold no attribute, so an expected change can only lie in the media lines.
const std::vector<std::string> kSession = {"v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0"};

// Input and expected text both pass through here, so they differ only in the media lines and
// endings a test chooses.
std::string description(const std::vector<std::string>& media, std::string_view separator = "\r\n",
                        bool final_separator = true) {
  std::vector<std::string> lines = kSession;
  lines.insert(lines.end(), media.begin(), media.end());
  return join(lines, separator, final_separator);
}

// fmtp_in and fmtp_out are whole lines, since the separator after the payload type can change as
// well.
struct FmtpCase {
  const char* name;
  std::string fmtp_in;
  std::string fmtp_out;
};

// One audio section with Opus 111; only its format line varies.
TEST(ForceOpusStereo, RewritesTheOpusFormatLine) {
  // The table pins down these rules: parameters are split at semicolons and blank pieces vanish;
  // the first piece named stereo becomes "stereo=1" in its place and later ones are dropped;
  // without such a piece it is appended. The name is matched in lower case only and needs an
  // equals sign, so "STEREO=0" and a bare "stereo" stay and get "stereo=1" behind them. Other
  // pieces keep their leading space, as " minptime=10" shows.
  const std::vector<FmtpCase> cases = {
      {"appends", "a=fmtp:111 minptime=10;useinbandfec=1", "a=fmtp:111 minptime=10;useinbandfec=1;stereo=1"},
      {"space before stereo", "a=fmtp:111 minptime=10; stereo=1", "a=fmtp:111 minptime=10;stereo=1"},
      {"trailing semicolon", "a=fmtp:111 stereo=1;", "a=fmtp:111 stereo=1"},
      {"stereo=0 replaced", "a=fmtp:111 stereo=0;sprop-stereo=1", "a=fmtp:111 stereo=1;sprop-stereo=1"},
      {"later stereo dropped", "a=fmtp:111 stereo=1;stereo=0", "a=fmtp:111 stereo=1"},
      {"blank pieces", "a=fmtp:111 minptime=10;;useinbandfec=1;", "a=fmtp:111 minptime=10;useinbandfec=1;stereo=1"},
      {"spaced stereo piece", "a=fmtp:111  stereo = 0 ; minptime=10", "a=fmtp:111 stereo=1; minptime=10"},
      {"bare stereo", "a=fmtp:111 stereo", "a=fmtp:111 stereo;stereo=1"},
      {"upper case kept", "a=fmtp:111 STEREO=0", "a=fmtp:111 STEREO=0;stereo=1"},
      {"no parameters", "a=fmtp:111", "a=fmtp:111 stereo=1"},
      {"one space only", "a=fmtp:111 ", "a=fmtp:111 stereo=1"},
      {"tab separator", "a=fmtp:111\tminptime=10", "a=fmtp:111 minptime=10;stereo=1"},
      {"no-break space separator", "a=fmtp:111\u00a0minptime=10", "a=fmtp:111 minptime=10;stereo=1"},  // U+00A0 no-break space
      {"blank piece of spaces", "a=fmtp:111 minptime=10; \t ;x=1", "a=fmtp:111 minptime=10;x=1;stereo=1"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> before = {"m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 opus/48000/2", c.fmtp_in};
    const std::vector<std::string> after = {"m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 opus/48000/2", c.fmtp_out};
    // The case name is printed on failure, as the loop would otherwise not tell which row broke.
    EXPECT_EQ(force_opus_stereo(description(before)), description(after)) << c.name;
  }
}

// Holds complete media sections, for cases where lines are inserted or where several sections
// matter.
struct WholeCase {
  const char* name;
  std::vector<std::string> media_in;
  std::vector<std::string> media_out;  // empty: unchanged
};

TEST(ForceOpusStereo, SectionsAndPayloadTypes) {
  // A payload type counts only if the m-line lists it and an rtpmap line maps it to opus/48000/2.
  // Both are compared as text, so "0111" does not match "111" and "+111" matches only "+111". A
  // missing format line is inserted straight after the mapping line, and an existing one is
  // changed where it stands, even before the mapping. Each section is judged alone, and only audio
  // sections with an RTP protocol in upper case are touched.
  const std::vector<WholeCase> cases = {
      {"worked example",
       {"m=audio 9 UDP/TLS/RTP/SAVPF 111 63 0", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10;useinbandfec=1",
        "a=rtpmap:63 red/48000/2", "a=fmtp:63 111/111"},
       {"m=audio 9 UDP/TLS/RTP/SAVPF 111 63 0", "a=rtpmap:111 opus/48000/2",
        "a=fmtp:111 minptime=10;useinbandfec=1;stereo=1", "a=rtpmap:63 red/48000/2", "a=fmtp:63 111/111"}},
      {"worked example without format line",
       {"m=audio 9 UDP/TLS/RTP/SAVPF 111 63 0", "a=rtpmap:111 opus/48000/2", "a=rtpmap:63 red/48000/2",
        "a=fmtp:63 111/111"},
       {"m=audio 9 UDP/TLS/RTP/SAVPF 111 63 0", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 stereo=1",
        "a=rtpmap:63 red/48000/2", "a=fmtp:63 111/111"}},
      {"inserted once after the first of two mapping lines",
       {"m=audio 9 RTP/AVP 111", "a=rtpmap:111 opus/48000/2", "a=rtpmap:111 opus/48000/2"},
       {"m=audio 9 RTP/AVP 111", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 stereo=1", "a=rtpmap:111 opus/48000/2"}},
      {"format line before mapping line",
       {"m=audio 9 RTP/AVP 111", "a=fmtp:111 minptime=10", "a=rtpmap:111 opus/48000/2"},
       {"m=audio 9 RTP/AVP 111", "a=fmtp:111 minptime=10;stereo=1", "a=rtpmap:111 opus/48000/2"}},
      {"two Opus payload types",
       {"m=audio 9 RTP/AVP 111 112", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10",
        "a=rtpmap:112 opus/48000/2"},
       {"m=audio 9 RTP/AVP 111 112", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10;stereo=1",
        "a=rtpmap:112 opus/48000/2", "a=fmtp:112 stereo=1"}},
      {"mapping line not on the m-line, foreign format line",
       {"m=audio 9 RTP/AVP 0", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10", "a=fmtp:0 x=1"},
       {}},
      {"upper-case encoding counts",
       {"m=audio 9 RTP/AVP 111", "a=rtpmap:111 OPUS/48000/2"},
       {"m=audio 9 RTP/AVP 111", "a=rtpmap:111 OPUS/48000/2", "a=fmtp:111 stereo=1"}},
      {"space after the colon",
       {"m=audio 9 RTP/AVP 111", "a=rtpmap: 111 Opus/48000/2 extra"},
       {"m=audio 9 RTP/AVP 111", "a=rtpmap: 111 Opus/48000/2 extra", "a=fmtp:111 stereo=1"}},
      {"mono and long encodings do not count",
       {"m=audio 9 RTP/AVP 111 112", "a=rtpmap:111 opus/48000", "a=rtpmap:112 opus/48000/2/x"},
       {}},
      {"payload type above 127", {"m=audio 9 RTP/AVP 200", "a=rtpmap:200 opus/48000/2"}, {}},
      {"signed or odd payload types",
       {"m=audio 9 RTP/AVP - + -1 1a", "a=rtpmap:- opus/48000/2", "a=rtpmap:+ opus/48000/2",
        "a=rtpmap:-1 opus/48000/2", "a=rtpmap:1a opus/48000/2"},
       {}},
      {"plus sign only where the m-line has it",
       {"m=audio 9 RTP/AVP +111", "a=rtpmap:+111 opus/48000/2", "a=rtpmap:111 opus/48000/2"},
       {"m=audio 9 RTP/AVP +111", "a=rtpmap:+111 opus/48000/2", "a=fmtp:+111 stereo=1", "a=rtpmap:111 opus/48000/2"}},
      {"leading zeros are another payload type",
       {"m=audio 9 RTP/AVP 111", "a=rtpmap:0111 opus/48000/2"},
       {}},
      {"port 0 is rewritten",
       {"m=audio 0 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 opus/48000/2"},
       {"m=audio 0 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 stereo=1"}},
      {"video, application and non-RTP audio untouched",
       {"m=video 9 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 opus/48000/2", "m=application 9 UDP/DTLS/SCTP 111",
        "a=rtpmap:111 opus/48000/2", "m=audio 9 udp/tls/rtp/savpf 111", "a=rtpmap:111 opus/48000/2",
        "m=audio 9 TCP 111", "a=fmtp:111 stereo=0"},
       {}},
      {"three head tokens, no formats", {"m=audio 9 RTP/AVP", "a=rtpmap:111 opus/48000/2"}, {}},
      {"a bare m= line closes the audio section",
       {"m=audio 9 RTP/AVP 111", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 stereo=1", "m=",
        "a=rtpmap:111 opus/48000/2", "a=fmtp:111 stereo=0"},
       {}},
      {"sections are independent",
       {"m=audio 9 RTP/AVP 111", "a=rtpmap:111 opus/48000/2", "m=audio 9 RTP/AVP 111", "a=fmtp:111 x=1",
        "a=rtpmap:111 opus/48000/2"},
       {"m=audio 9 RTP/AVP 111", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 stereo=1", "m=audio 9 RTP/AVP 111",
        "a=fmtp:111 x=1;stereo=1", "a=rtpmap:111 opus/48000/2"}},
      {"already in the written form",
       {"m=audio 9 RTP/AVP 111 112", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10;stereo=1",
        "a=rtpmap:112 opus/48000/2", "a=fmtp:112 stereo=1"},
       {}},
  };
  for (const auto& c : cases) {
    const std::string in = description(c.media_in);
    // An empty media_out stands for "same as the input", so a case can't expect all media lines to
    // vanish.
    const std::string expected = c.media_out.empty() ? in : description(c.media_out);
    EXPECT_EQ(force_opus_stereo(in), expected) << c.name;
  }
}

// Attributes count only inside a media section, even if they look like a complete Opus mapping.
TEST(ForceOpusStereo, SessionLevelLinesBeforeTheFirstMediaSectionAreLeftAlone) {
  // Built with join and not description, so that the attribute lines come first and no m-line
  // follows.
  const std::string in = join({"a=rtpmap:111 opus/48000/2", "a=fmtp:111 x=1", "v=0"}, "\r\n");
  EXPECT_EQ(force_opus_stereo(in), in);
  // A text whose very first line is the audio head is itself an audio section.
  EXPECT_EQ(force_opus_stereo("m=audio 9 RTP/AVP 111\na=rtpmap:111 opus/48000/2"),
            "m=audio 9 RTP/AVP 111\na=rtpmap:111 opus/48000/2\na=fmtp:111 stereo=1\n");
}

// A changed text is written back with the separator it came with and always ends in one; an
// unchanged text is returned as it was.
TEST(ForceOpusStereo, SeparatorsAndEndings) {
  const std::vector<std::string> opus = {"m=audio 9 RTP/AVP 111", "a=rtpmap:111 opus/48000/2"};
  const std::vector<std::string> stereo = {"m=audio 9 RTP/AVP 111", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 stereo=1"};
  // LF text without a final newline gains one when it changes.
  EXPECT_EQ(force_opus_stereo(description(opus, "\n", false)), description(stereo, "\n", true));
  // An ending that is already there is not doubled.
  EXPECT_EQ(force_opus_stereo(description(opus, "\n", true)), description(stereo, "\n", true));
  // CRLF everywhere, also around the inserted line.
  EXPECT_EQ(force_opus_stereo(description(opus, "\r\n", false)), description(stereo, "\r\n", true));
  // Unchanged texts keep their ending, whatever it is.
  for (const bool final_separator : {true, false}) {
    for (const std::string_view separator : {"\n", "\r\n"}) {
      // A video section gives nothing to rewrite, so the four combinations of separator and ending
      // must come back byte for byte.
      const std::string video = description({"m=video 9 RTP/AVP 96", "a=rtpmap:96 VP8/90000"}, separator, final_separator);
      EXPECT_EQ(force_opus_stereo(video), video);
    }
  }
  // Texts without any real line must not gain a separator.
  EXPECT_EQ(force_opus_stereo(""), "");
  EXPECT_EQ(force_opus_stereo("\n"), "\n");
}

TEST(ForceOpusStereo, BareLineFeedInsideCrlfTextJoinsTwoLines) {
  // With "\r\n" in the text a bare "\n" separates nothing: the format line is hidden inside the
  // mapping line, so a second one is inserted after the combined line.
  const std::string in = "v=0\r\nm=audio 9 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\na=fmtp:111 minptime=10\r\n";
  // The output holds the combined line unchanged. The inserted line ends in CRLF like the rest of
  // the text.
  EXPECT_EQ(force_opus_stereo(in),
            "v=0\r\nm=audio 9 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\na=fmtp:111 minptime=10\r\n"
            "a=fmtp:111 stereo=1\r\n");
}

// Input that does not parse is returned unchanged, with no partial rewrite.
TEST(ForceOpusStereo, MalformedInputPassesThrough) {
  // In order: no sections at all; m-lines that lack protocol and formats; a payload type followed
  // by a byte that is not ASCII; mapping and format lines cut short; and a number of twenty
  // digits, too large for 64 bits, which must be refused and not wrap into the valid range.
  const std::vector<std::string> texts = {
      "garbage without any structure",
      "m=audio\r\nm=audio 9\r\na=rtpmap:111 opus/48000/2\r\n",
      std::string("m=audio 9 RTP/AVP 111\na=rtpmap:111\xff opus/48000/2\n"),
      "m=audio 9 RTP/AVP 111\na=rtpmap:\na=rtpmap:111\na=fmtp\n",
      "m=audio 9 RTP/AVP 99999999999999999999\na=rtpmap:99999999999999999999 opus/48000/2\n",
  };
  for (const auto& text : texts) EXPECT_EQ(force_opus_stereo(text), text) << text;
}

// The payload type is returned as written, sign and leading zeros included, because callers
// compare it as text.
TEST(OpusPayloadType, Table) {
  struct Case {
    std::string_view line;
    // Empty braces in a row mean no value: the line is not an Opus mapping.
    std::optional<std::string_view> expected;
  };
  // The rows mark the borders: 127 is the highest payload type and 128 is refused, one sign is
  // accepted and two are not, and the channel count must be 2. The encoding name may be in upper
  // case, the attribute name "a=rtpmap:" may not.
  const std::vector<Case> cases = {
      {"a=rtpmap:111 opus/48000/2", "111"},  {"a=rtpmap:+111 opus/48000/2", "+111"},
      {"a=rtpmap:0111 OPUS/48000/2", "0111"}, {"a=rtpmap:127 opus/48000/2", "127"},
      {"a=rtpmap:128 opus/48000/2", {}},     {"a=rtpmap:111 opus/48000/1", {}},
      {"a=rtpmap:111", {}},                  {"a=RTPMAP:111 opus/48000/2", {}},
      {"a=rtpmap:", {}},                     {"a=rtpmap:++1 opus/48000/2", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(opus_payload_type(c.line), c.expected) << c.line;
}

// The function only splits the line; it does not check that the payload type is a number.
TEST(ParseFmtpLine, Table) {
  struct Case {
    std::string_view line;
    std::optional<FmtpLine> expected;
  };
  // The first space ends the payload type and is dropped, so a second one stays in the parameters:
  // "111  x" gives " x". A space right after the colon makes the payload type empty. "a=fmtp:"
  // yields two empty parts, whereas "a=fmtp" without the colon yields no value.
  const std::vector<Case> cases = {
      {"a=fmtp:111 minptime=10", FmtpLine{"111", "minptime=10"}},
      {"a=fmtp:111", FmtpLine{"111", ""}},
      {"a=fmtp:111  x", FmtpLine{"111", " x"}},
      {"a=fmtp: 111 x", FmtpLine{"", "111 x"}},
      {"a=fmtp:", FmtpLine{"", ""}},
      {"a=fmtp", {}},
      {"a=FMTP:111 x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_fmtp_line(c.line), c.expected) << c.line;
}

// Session-level lines and the data channel section keep "a=inactive", since neither belongs to an
// RTP media section.
TEST(RewriteInactiveToRecvonly, OnlyInsideRtpSections) {
  // The line with a leading space and a trailing tab checks that surrounding blanks do not hide
  // the attribute.
  const std::string in = join({"v=0", "a=inactive", "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=inactive", " a=inactive\t",
                               "a=sendrecv", "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "a=inactive",
                               "m=video 9 UDP/TLS/RTP/SAVPF 96", "a=inactive"},
                              "\r\n");
  // The padded line comes out as a plain "a=recvonly" without its blanks, and "a=sendrecv" stays
  // as it is.
  const std::string out = join({"v=0", "a=inactive", "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=recvonly", "a=recvonly",
                                "a=sendrecv", "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "a=inactive",
                                "m=video 9 UDP/TLS/RTP/SAVPF 96", "a=recvonly"},
                               "\r\n");
  EXPECT_EQ(rewrite_inactive_to_recvonly(in), out);
  // Nothing to change: the same text, so the caller parses nothing.
  EXPECT_EQ(rewrite_inactive_to_recvonly(out), out);
  // As with the stereo rewrite, a changed text without a final newline gains one.
  EXPECT_EQ(rewrite_inactive_to_recvonly("m=audio 9 RTP/AVP 0\na=inactive"), "m=audio 9 RTP/AVP 0\na=recvonly\n");
}

}  // namespace
}  // namespace quarn::room_client
