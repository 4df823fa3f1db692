'use strict';
// A hostile room service for the room client's tests: it speaks LiveKit's signalling (with
// LiveKit's own protocol package) just far enough to let the client join, then misbehaves
// in one of these ways, chosen by the first argument:
//   silent      joins, then never answers again (resumes are accepted and left unanswered)
//   control     joins, then stops reading and floods web-socket ping frames
//   candidates  joins, then trickles a flood of ICE candidates, some oversized
//   storm       accepts every join and resume and drops the connection soon after
//   refuse      refuses every upgrade and validation with a body that repeats the token
//   crowd       joins, then sends participant updates with thousands of participants
// The second argument, a JSON object, may set pingInterval and pingTimeout of the join
// response (none by default). Listens on 127.0.0.1 only and prints {"port": N}; GET
// /control/log returns what it saw and did.
//
// Started as `node hostile_room.js MODE [OPTIONS]`.

const http = require('http');
const { WebSocketServer } = require('ws');
const protocol = require('@livekit/protocol');

const mode = process.argv[2] || 'silent';
const options = JSON.parse(process.argv[3] || '{}');
const log = [];
const note = (entry) => log.push({ at: Date.now(), ...entry });
const counters = { tcp: 0, pings: 0, pingBytes: 0, candidates: 0, updates: 0 };

function send(ws, message) {
  if (ws.readyState === ws.OPEN) ws.send(new protocol.SignalResponse({ message }).toBinary());
}

function participant(sid, tracks) {
  return new protocol.ParticipantInfo({
    sid,
    identity: `identity-${sid}`,
    state: protocol.ParticipantInfo_State.ACTIVE,
    tracks: Array.from({ length: tracks }, (_, i) => new protocol.TrackInfo({ sid: `TR_${sid}_${i}` })),
  });
}

function joinResponse() {
  return {
    case: 'join',
    value: new protocol.JoinResponse({
      room: new protocol.Room({ sid: 'RM_hostile', name: 'hostile-room' }),
      participant: new protocol.ParticipantInfo({ sid: 'PA_monitor', identity: 'monitor' }),
      otherParticipants: [participant('PA_channel', 1)],
      serverVersion: '1.8.0',
      pingInterval: options.pingInterval || 0,
      pingTimeout: options.pingTimeout || 0,
    }),
  };
}

function answerPings(ws) {
  ws.on('message', (data) => {
    const request = protocol.SignalRequest.fromBinary(new Uint8Array(data));
    if (request.message.case === 'ping') send(ws, { case: 'pong', value: request.message.value });
  });
}

// Stops reading and keeps up to 1 MiB of ping frames queued in front of the socket: what
// has left that queue went into the kernel, towards the client.
function floodControlFrames(ws) {
  const socket = ws._socket;
  socket.pause();
  const payload = Buffer.alloc(125, 0x70);
  let taken = 0;
  let takenAt = Date.now();
  const timer = setInterval(() => {
    if (ws.readyState !== ws.OPEN) return clearInterval(timer);
    // A socket the client has closed takes no more bytes, yet ws still reads OPEN until
    // its close event runs: without the socket's own state the loop would never end.
    while (socket.writable && !socket.destroyed && socket.writableLength < 1 << 20) {
      ws.ping(payload);
      counters.pings += 1;
      counters.pingBytes += payload.length + 2;
    }
    // Nothing more went into the kernel for a second: the client stopped taking frames.
    counters.kernelBytes = counters.pingBytes - socket.writableLength;
    if (counters.kernelBytes > taken) {
      taken = counters.kernelBytes;
      takenAt = Date.now();
    } else if (Date.now() - takenAt > 1000 && !counters.stalled) {
      counters.stalled = true;
      note({ event: 'stalled' });
    }
  }, 5);
}

function floodCandidates(ws) {
  answerPings(ws);
  const trickle = (candidate) => {
    const candidateInit = JSON.stringify({ candidate, sdpMid: '0', sdpMLineIndex: 0 });
    send(ws, { case: 'trickle', value: new protocol.TrickleRequest({ candidateInit, target: 0 }) });
    counters.candidates += 1;
  };
  for (let i = 0; i < (options.oversized || 0); ++i) trickle(`candidate:${i} 1 udp 1 127.0.0.1 9 typ host ` + 'x'.repeat(8192));
  for (let i = 0; i < (options.candidates || 0); ++i) trickle(`candidate:${i} 1 udp 1 127.0.0.1 ${1024 + (i % 60000)} typ host ` + 'x'.repeat(1000));
  // After the flood, in order: the client has read every candidate once this arrives.
  send(ws, { case: 'update', value: new protocol.ParticipantUpdate({ participants: [participant('PA_channel', 1)] }) });
}

function crowd(ws) {
  answerPings(ws);
  for (let update = 0; update < 9; ++update) {
    const participants = Array.from({ length: options.crowd || 8000 }, (_, i) => participant(`PA_${update}_${i}`, 1));
    if (update === 0) participants.unshift(participant('PA_channel', 100));
    send(ws, { case: 'update', value: new protocol.ParticipantUpdate({ participants }) });
    counters.updates += 1;
  }
}

function session(ws, resume) {
  if (mode === 'storm') {
    send(ws, resume ? { case: 'reconnect', value: new protocol.ReconnectResponse({}) } : joinResponse());
    answerPings(ws);
    // The first join holds long enough for the client to read it; every later session is
    // dropped at once.
    setTimeout(() => ws.terminate(), counters.sessions++ === 0 ? 500 : 30);
    return;
  }
  if (resume) return;  // accepted and never answered
  send(ws, joinResponse());
  if (mode === 'control') floodControlFrames(ws);
  if (mode === 'candidates') floodCandidates(ws);
  if (mode === 'crowd') crowd(ws);
}
counters.sessions = 0;

function refusalBody(request) {
  const header = request.headers.authorization || '';
  const token = header.startsWith('Bearer ') ? header.slice(7) : '';
  const encoded = encodeURIComponent(token);
  return `${token} is not known here; ${encoded} neither; nor ${encoded.toLowerCase()}`;
}

function refuse(socket, body) {
  socket.write(
    `HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\nContent-Length: ${Buffer.byteLength(body)}\r\n` +
      `Connection: close\r\n\r\n${body}`,
  );
  socket.destroy();
}

const wss = new WebSocketServer({ noServer: true });

const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  if (url.pathname.startsWith('/control')) {
    counters.control = (counters.control || 0) + 1;  // the test's own connections
    const text = JSON.stringify({ counters, log });
    response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    return response.end(text);
  }
  note({ event: 'validate', path: url.pathname });
  if (mode === 'refuse') {
    response.writeHead(401, { 'Content-Type': 'text/plain' });
    return response.end(refusalBody(request));
  }
  response.writeHead(200);
  response.end('success');
});
server.on('connection', () => (counters.tcp += 1));
server.on('upgrade', (request, socket, head) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  let resume = url.searchParams.get('reconnect') === '1';
  const joinText = url.searchParams.get('join_request');
  if (joinText) {
    const wrapped = protocol.WrappedJoinRequest.fromBinary(Buffer.from(joinText, 'base64url'));
    resume = protocol.JoinRequest.fromBinary(wrapped.joinRequest).reconnect;
  }
  note({ event: 'upgrade', resume, headers: request.rawHeaders.filter((_, i) => i % 2 === 0) });
  if (mode === 'refuse') return refuse(socket, refusalBody(request));
  wss.handleUpgrade(request, socket, head, (ws) => session(ws, resume));
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.on('SIGTERM', () => process.exit(0));
// The test holds our standard input open; when it ends, so do we.
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
