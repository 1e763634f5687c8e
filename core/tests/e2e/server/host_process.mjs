// A host in a process of its own (see spawnHost in host.mjs): it runs the
// methods its parent sends and mirrors the records that grew.
import { startHost, REMOTE_METHODS, MIRRORED } from './host.mjs';

let host = null;
const sent = Object.fromEntries(MIRRORED.map((name) => [name, 0]));

function state() {
  const out = { secrets: host?.secrets ?? null, wakeAt: host?.wakeAt ?? null };
  for (const name of MIRRORED) {
    out[name] = host ? host[name].slice(sent[name]) : [];
    sent[name] += out[name].length;
  }
  return out;
}

process.on('disconnect', () => process.exit(0));
process.on('message', async ({ id, method, args }) => {
  let reply;
  try {
    if (method === 'start') {
      host = await startHost(args[0]);
      reply = { result: host.openReply };
    } else if (host !== null && REMOTE_METHODS.includes(method)) reply = { result: await host[method](...args) };
    else throw new Error(`host: no method ${method}`);
  } catch (err) {
    reply = { error: err.message };
  }
  process.send({ id, ...reply, state: state() }, () => {
    if (method === 'close' && reply.error === undefined) process.disconnect();
  });
});
