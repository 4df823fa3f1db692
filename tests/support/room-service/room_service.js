'use strict';
// A stand-in for the LiveKit room service, for the room client's tests. It listens on
// 127.0.0.1 only, decodes everything the client sends with LiveKit's own protocol package
// (so a field-number mistake on our side shows up here), and can be scripted over
// POST /control to refuse the token, lack the single peer connection path, drop every
// connection or mute the published track. GET /control/log returns what it saw.
//
// Started as `node room_service.js`; prints one JSON line {"port": N} once listening.

const http = require('http');
const { WebSocketServer } = require('ws');
const protocol = require('@livekit/protocol');

const GOOD_TOKEN = process.env.ROOM_TOKEN || 'room-token-good';
const TRACK_SID = 'TR_channel_audio';
const PUBLISHER_SID = 'PA_channel';

const script = { refuse: 0, v1: true, muted: false };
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
    identity: 'channel-de',
    name: 'Deutsch',
    state: protocol.ParticipantInfo_State.ACTIVE,
    tracks: [
      new protocol.TrackInfo({
        sid: TRACK_SID,
        type: protocol.TrackType.AUDIO,
        name: 'Deutsch',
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
  if (info.resume) {
    send(ws, new protocol.SignalResponse({ message: { case: 'reconnect', value: new protocol.ReconnectResponse({}) } }));
  } else {
    send(ws, joinResponse());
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
  } else {
    resume = url.searchParams.get('reconnect') === '1';
    entry.autoSubscribe = url.searchParams.get('auto_subscribe');
  }
  entry.resume = resume;
  const refused = refusal(request);
  if (refused) {
    entry.refused = refused.status;
    return answer(socket, refused.status, refused.body);
  }
  wss.handleUpgrade(request, socket, head, (ws) => handleSession(ws, { resume }));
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
    if (change.drop) for (const ws of sockets) ws.terminate();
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
process.on('SIGTERM', () => process.exit(0));
// The test holds our standard input open; when it ends (the test process died without
// stopping us), so do we.
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
