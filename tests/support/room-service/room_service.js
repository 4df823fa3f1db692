'use strict';
// A stand-in for the LiveKit room service, for the room client's tests. It listens on
// 127.0.0.1 only, decodes everything the client sends with LiveKit's own protocol package
// (so a field-number mistake on our side shows up here), and can be scripted over
// POST /control to refuse the token, lack the single peer connection path, drop every
// connection, mute the published track, name its publisher and track, or send a given
// ICE candidate. GET /control/log returns what it saw.
// Media goes as a LiveKit server sends it on the single peer connection path: a werift
// peer answers the offer of the join request (and later offers), trickles its candidates
// and, once the client subscribes, sends the published track: stereo Opus with 440 Hz on
// the left and 660 Hz on the right, encoded with opusscript, paced in real time.
//
// Started as `node room_service.js`; prints one JSON line {"port": N} once listening.

const http = require('http');
const { WebSocketServer } = require('ws');
const protocol = require('@livekit/protocol');
const werift = require('werift');
const OpusScript = require('opusscript');

const GOOD_TOKEN = process.env.ROOM_TOKEN || 'room-token-good';
const TRACK_SID = 'TR_channel_audio';
const PUBLISHER_SID = 'PA_channel';

const script = { refuse: 0, v1: true, muted: false, publisher: 'channel-de', trackName: 'Deutsch' };
const log = [];
const sockets = new Set();

function note(entry) {
  log.push(entry);
}

function bearerOf(request) {
  const header = request.headers.authorization || '';
  if (header.startsWith('Bearer ')) return header.slice(7);
  return new URL(request.url, 'http://127.0.0.1').searchParams.get('access_token') || '';
}

// LiveKit answers a bad token with 401 and a text that repeats the token.
function refusal(request) {
  const token = bearerOf(request);
  if (script.refuse) return { status: script.refuse, body: `invalid token: ${token}, error: token refused by script` };
  if (token !== GOOD_TOKEN) return { status: 401, body: `invalid token: ${token}, error: signature is invalid` };
  return null;
}

function publisherInfo() {
  return new protocol.ParticipantInfo({
    sid: PUBLISHER_SID,
    identity: script.publisher,
    name: 'Deutsch',
    state: protocol.ParticipantInfo_State.ACTIVE,
    tracks: [
      new protocol.TrackInfo({
        sid: TRACK_SID,
        type: protocol.TrackType.AUDIO,
        name: script.trackName,
        muted: script.muted,
        mimeType: 'audio/opus',
        stereo: true,
      }),
    ],
  });
}

function joinResponse() {
  return new protocol.SignalResponse({
    message: {
      case: 'join',
      value: new protocol.JoinResponse({
        room: new protocol.Room({ sid: 'RM_stand_in', name: 'channel-room' }),
        participant: new protocol.ParticipantInfo({ sid: 'PA_monitor', identity: 'monitor' }),
        otherParticipants: [publisherInfo()],
        serverVersion: '1.8.0',
        pingInterval: 5,
        pingTimeout: 15,
      }),
    },
  });
}

// The one publisher session's peer; a resume (new web socket) keeps it, a new join replaces it.
const media = { pc: null, ws: null, track: null, timer: null, subscribed: false, target: 0 };

const OPUS_PT = 111;
const FRAME = 960; // 20 ms at 48 kHz

function stopPump() {
  if (media.timer) clearInterval(media.timer);
  media.timer = null;
}

// Sends 20 ms packets as they fall due by the clock, so a late timer catches up rather than
// slowing the tone down.
function startPump() {
  if (media.timer || !media.track) return;
  const encoder = new OpusScript(48000, 2, OpusScript.Application.AUDIO);
  const started = Date.now();
  let frames = 0;
  let sequence = 1;
  const pcm = Buffer.alloc(FRAME * 4);
  media.timer = setInterval(() => {
    const due = Math.floor((Date.now() - started) / 20);
    while (frames < due) {
      if (!script.muted && media.subscribed) {
        for (let i = 0; i < FRAME; ++i) {
          const t = (frames * FRAME + i) / 48000;
          pcm.writeInt16LE(Math.round(9000 * Math.sin(2 * Math.PI * 440 * t)), i * 4);
          pcm.writeInt16LE(Math.round(9000 * Math.sin(2 * Math.PI * 660 * t)), i * 4 + 2);
        }
        const payload = Buffer.from(encoder.encode(pcm, FRAME));
        const header = new werift.RtpHeader({
          payloadType: OPUS_PT,
          sequenceNumber: sequence,
          timestamp: (frames * FRAME) >>> 0,
          marker: sequence === 1,
        });
        sequence = (sequence + 1) & 0xffff;
        media.track.writeRtp(new werift.RtpPacket(header, payload));
      }
      ++frames;
    }
  }, 10);
}

function closePeer() {
  stopPump();
  if (media.pc) media.pc.close().catch(() => {});
  media.pc = null;
  media.track = null;
  media.subscribed = false;
}

function newPeer() {
  closePeer();
  const pc = new werift.RTCPeerConnection({
    // The test's network namespace has only "lo": loopback must be gathered on purpose.
    iceAdditionalHostAddresses: ['127.0.0.1'],
    iceUseIpv6: false,
    bundlePolicy: 'max-bundle',
    codecs: {
      audio: [
        new werift.RTCRtpCodecParameters({
          mimeType: 'audio/opus',
          clockRate: 48000,
          channels: 2,
          payloadType: OPUS_PT,
          parameters: 'minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1',
        }),
      ],
      video: [new werift.RTCRtpCodecParameters({ mimeType: 'video/VP8', clockRate: 90000, payloadType: 96 })],
    },
  });
  pc.onIceCandidate.subscribe((candidate) => {
    if (!candidate) return;
    const init = candidate.toJSON();
    if (!isLoopbackCandidate(init.candidate)) return;
    note({ event: 'local-candidate', candidate: init.candidate });
    send(
      media.ws,
      new protocol.SignalResponse({
        message: {
          case: 'trickle',
          value: new protocol.TrickleRequest({ candidateInit: JSON.stringify(init), target: media.target }),
        },
      }),
    );
  });
  pc.connectionStateChange.subscribe((state) => note({ event: 'connection-state', state }));
  media.pc = pc;
  return pc;
}

// LiveKit names the stream "<participant sid>|<track sid>" and the track by its sid.
function nameSender(sender) {
  sender.streamId = `${PUBLISHER_SID}|${TRACK_SID}`;
  sender.trackId = TRACK_SID;
}

// The client's offer: the first audio section carries the published track to the client,
// the rest stay unused.
async function answerOffer(sdp) {
  const pc = media.pc;
  await pc.setRemoteDescription({ type: 'offer', sdp });
  if (!media.track) {
    const transceiver = pc.getTransceivers().find((t) => t.kind === 'audio');
    if (!transceiver) throw new Error('offer without audio section');
    transceiver.setDirection('sendonly');
    nameSender(transceiver.sender);
    media.track = new werift.MediaStreamTrack({ kind: 'audio' });
    await transceiver.sender.replaceTrack(media.track);
  }
  await pc.setLocalDescription(await pc.createAnswer());
  sendDescription('answer', 'answer');
  startPump();
}

// Where the test cannot have a network namespace of its own, werift still gathers on every
// interface: only loopback candidates reach the client, so checks go to 127.0.0.1 alone.
function isLoopbackCandidate(line) {
  const address = (line || '').split(' ')[4];
  return address === '127.0.0.1' || address === '::1';
}

function loopbackOnly(sdp) {
  return sdp
    .split('\r\n')
    .filter((line) => !line.startsWith('a=candidate:') || isLoopbackCandidate(line.slice(2)))
    .join('\r\n');
}

// Our local description to the client, noted in the log as `event`.
function sendDescription(type, event) {
  const sdp = loopbackOnly(media.pc.localDescription.sdp);
  note({ event, sdp });
  send(
    media.ws,
    new protocol.SignalResponse({ message: { case: type, value: new protocol.SessionDescription({ type, sdp }) } }),
  );
}

// The older path: the service offers the subscriber connection, sending the track on a
// section of its own.
async function offerSubscriber() {
  const pc = media.pc;
  media.track = new werift.MediaStreamTrack({ kind: 'audio' });
  const transceiver = pc.addTransceiver(media.track, { direction: 'sendonly' });
  nameSender(transceiver.sender);
  await pc.setLocalDescription(await pc.createOffer());
  sendDescription('offer', 'subscriber-offer');
}

async function applyAnswer(sdp) {
  await media.pc.setRemoteDescription({ type: 'answer', sdp });
  startPump();
}

function later(task) {
  task.catch((error) => note({ event: 'media-error', error: String(error) }));
}

function answerLater(sdp) {
  later(answerOffer(sdp));
}

function send(ws, response) {
  if (ws.readyState === ws.OPEN) ws.send(response.toBinary());
}

function decodeJoinRequest(text) {
  const bytes = Buffer.from(text, 'base64url');
  const wrapped = protocol.WrappedJoinRequest.fromBinary(bytes);
  if (wrapped.compression !== protocol.WrappedJoinRequest_Compression.NONE) throw new Error('compressed join request');
  return protocol.JoinRequest.fromBinary(wrapped.joinRequest);
}

function handleSession(ws, info) {
  sockets.add(ws);
  ws.on('close', () => sockets.delete(ws));
  media.ws = ws;
  if (info.resume) {
    send(ws, new protocol.SignalResponse({ message: { case: 'reconnect', value: new protocol.ReconnectResponse({}) } }));
  } else {
    send(ws, joinResponse());
    if (info.offer) {
      newPeer();
      media.target = protocol.SignalTarget.PUBLISHER;
      media.subscribed = info.autoSubscribe;
      answerLater(info.offer);
    } else if (info.legacy) {
      newPeer();
      media.target = protocol.SignalTarget.SUBSCRIBER;
      media.subscribed = info.autoSubscribe;
      later(offerSubscriber());
    }
  }
  ws.on('message', (data) => {
    let request;
    try {
      request = protocol.SignalRequest.fromBinary(new Uint8Array(data));
    } catch (error) {
      note({ event: 'undecodable', error: String(error) });
      return;
    }
    const entry = { event: 'request', type: request.message.case };
    if (request.message.case === 'subscription') {
      entry.subscribe = request.message.value.subscribe;
      entry.trackSids = request.message.value.trackSids;
    }
    if (request.message.case === 'offer' || request.message.case === 'answer') entry.sdp = request.message.value.sdp;
    if (request.message.case === 'trickle') {
      entry.candidate = request.message.value.candidateInit;
      entry.target = request.message.value.target;
      if (media.pc) {
        let init = null;
        try {
          init = JSON.parse(request.message.value.candidateInit);
        } catch (error) {
          entry.error = String(error);
        }
        if (init) media.pc.addIceCandidate(init).catch((error) => note({ event: 'media-error', error: String(error) }));
      }
    }
    if (request.message.case === 'subscription') {
      media.subscribed = request.message.value.subscribe && request.message.value.trackSids.includes(TRACK_SID);
    }
    const publisherPeer = media.pc && media.target === protocol.SignalTarget.PUBLISHER;
    if (request.message.case === 'offer' && publisherPeer) answerLater(request.message.value.sdp);
    if (request.message.case === 'answer' && media.pc && !publisherPeer) later(applyAnswer(request.message.value.sdp));
    if (request.message.case === 'leave') entry.reason = request.message.value.reason;
    note(entry);
    if (request.message.case === 'ping') {
      send(ws, new protocol.SignalResponse({ message: { case: 'pong', value: request.message.value } }));
    }
    if (request.message.case === 'leave') ws.close();
  });
}

const wss = new WebSocketServer({ noServer: true });

function answer(socket, status, body) {
  socket.write(
    `HTTP/1.1 ${status} ${http.STATUS_CODES[status]}\r\nContent-Type: text/plain\r\n` +
      `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
  );
  socket.destroy();
}

function upgrade(request, socket, head) {
  const url = new URL(request.url, 'http://127.0.0.1');
  const v1 = url.pathname === '/rtc/v1';
  const entry = { event: 'upgrade', path: url.pathname, query: [...url.searchParams.keys()], authorization: !!request.headers.authorization };
  note(entry);
  if (url.pathname !== '/rtc' && !v1) return answer(socket, 404, 'not found');
  if (v1 && !script.v1) return answer(socket, 404, '404 page not found');
  let resume = false;
  let offer = null;
  let autoSubscribe = false;
  if (v1) {
    let join;
    try {
      join = decodeJoinRequest(url.searchParams.get('join_request') || '');
    } catch (error) {
      entry.error = String(error);
      return answer(socket, 400, 'cannot unmarshal join request');
    }
    entry.join = join.toJson({ emitDefaultValues: true });
    resume = join.reconnect;
    if (join.publisherOffer && join.publisherOffer.sdp) offer = join.publisherOffer.sdp;
    autoSubscribe = !!(join.connectionSettings && join.connectionSettings.autoSubscribe);
  } else {
    resume = url.searchParams.get('reconnect') === '1';
    entry.autoSubscribe = url.searchParams.get('auto_subscribe');
    autoSubscribe = entry.autoSubscribe === '1';
  }
  entry.resume = resume;
  const refused = refusal(request);
  if (refused) {
    entry.refused = refused.status;
    return answer(socket, refused.status, refused.body);
  }
  wss.handleUpgrade(request, socket, head, (ws) => handleSession(ws, { resume, offer, autoSubscribe, legacy: !v1 }));
}

function control(request, response) {
  let body = '';
  request.on('data', (chunk) => (body += chunk));
  request.on('end', () => {
    if (request.method === 'GET') {
      const text = JSON.stringify(log);
      response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
      return response.end(text);
    }
    const change = body ? JSON.parse(body) : {};
    if ('refuse' in change) script.refuse = change.refuse;
    if ('v1' in change) script.v1 = change.v1;
    // The publisher's identity and track name, for a client that selects by them; set
    // before the client joins.
    if ('publisher' in change) script.publisher = change.publisher;
    if ('trackName' in change) script.trackName = change.trackName;
    if (change.drop) for (const ws of sockets) ws.terminate();
    if ('trickle' in change) {
      // A candidate exactly as given, for the client's handling of what does not decode.
      const value = new protocol.TrickleRequest({ candidateInit: change.trickle, target: media.target });
      const trickle = new protocol.SignalResponse({ message: { case: 'trickle', value } });
      for (const ws of sockets) send(ws, trickle);
    }
    if ('muted' in change) {
      script.muted = change.muted;
      const update = new protocol.SignalResponse({
        message: { case: 'update', value: new protocol.ParticipantUpdate({ participants: [publisherInfo()] }) },
      });
      for (const ws of sockets) send(ws, update);
    }
    response.writeHead(204);
    response.end();
  });
}

const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  if (url.pathname.startsWith('/control')) return control(request, response);
  const validate = url.pathname === '/rtc/validate' || url.pathname === '/rtc/v1/validate';
  if (!validate || (url.pathname === '/rtc/v1/validate' && !script.v1)) {
    response.writeHead(404);
    return response.end('404 page not found');
  }
  const refused = refusal(request);
  note({ event: 'validate', path: url.pathname, status: refused ? refused.status : 200 });
  if (refused) {
    response.writeHead(refused.status, { 'Content-Type': 'text/plain' });
    return response.end(refused.body);
  }
  response.writeHead(200);
  response.end('success');
});
server.on('upgrade', upgrade);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
function quit() {
  closePeer();
  process.exit(0);
}
process.on('SIGTERM', quit);
// The test holds our standard input open; when it ends (the test process died without
// stopping us), so do we.
process.stdin.on('end', quit);
process.stdin.on('error', quit);
process.stdin.resume();
