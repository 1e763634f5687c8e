// The test server's list sharing and assistants: share links, previews and
// joins, members with roles and access epochs, leaving, stopping; and the
// assistants connected to an account. A shared list lives in a stream of its
// own whose id is the list id (see streams.mjs); sharing moves the list's
// rows there from the owner's stream. See README.md.
import { HttpError, newId, randomToken, isoTime, isObject, nonEmptyText } from './wire.mjs';

const ROLES = new Set(['editor', 'viewer']);
const nextEpoch = (epoch) => String(Number(epoch) + 1);

export class Sharing {
  constructor(now, accounts, streams) {
    this.now = now;
    this.accounts = accounts;
    this.streams = streams;
    this.links = new Map(); // token -> {linkId, listId, limited}
    this.memberInfo = new Map(); // list id -> Map user id -> {joinedAt, epoch}
    this.agents = new Map(); // user id -> [agent]
  }

  // ---- lists

  // The list's own stream when shared once, else null for a list the caller
  // keeps in the account's stream; 404 for a list the caller cannot see.
  listOf(userId, listId) {
    const stream = this.streams.streams.get(listId);
    if (stream) {
      if (stream.owner !== userId && !stream.members.has(userId)) throw new HttpError(404, 'not_found');
      return stream;
    }
    if (!this.streams.ownStream(userId).rows.has(`list:${listId}`)) throw new HttpError(404, 'not_found');
    return null;
  }

  ownedStream(userId, listId) {
    const stream = this.listOf(userId, listId) ?? this.streams.shareList(userId, listId);
    if (stream.owner !== userId) throw new HttpError(403, 'owner_required');
    this.memberInfo.get(listId) ?? this.memberInfo.set(listId, new Map([[userId, { joinedAt: this.now(), epoch: '1' }]]));
    return stream;
  }

  info(listId, userId) {
    return this.memberInfo.get(listId)?.get(userId) ?? { joinedAt: 0, epoch: '1' };
  }

  member(listId, userId, role) {
    const user = this.accounts.users.get(userId);
    const { joinedAt, epoch } = this.info(listId, userId);
    return {
      user_id: userId, display_name: user ? user.email.split('@')[0] : '', role, joined_at: isoTime(joinedAt),
      access_epoch: epoch,
    };
  }

  linkOf(listId) {
    for (const [token, link] of this.links) if (link.listId === listId) return { token, ...link };
    return null;
  }

  sharingAnswer(userId, listId, stream) {
    if (!stream) {
      return { members: [this.member(listId, userId, 'owner')], role: 'owner', shared: false, notification_mode: 'assigned' };
    }
    const members = [this.member(listId, stream.owner, 'owner'),
      ...[...stream.members].map(([id, role]) => this.member(listId, id, role))];
    const link = stream.owner === userId ? this.linkOf(listId) : null;
    return {
      members, role: stream.owner === userId ? 'owner' : stream.members.get(userId), shared: stream.shared,
      notification_mode: 'assigned',
      link: link ? { link_id: link.linkId, url: `bx-test://join/${link.token}`, limited: link.limited } : null,
      access_epoch: stream.accessEpoch,
    };
  }

  loadSharing({ auth, params }) {
    return { status: 200, body: this.sharingAnswer(auth.user.id, params.list, this.listOf(auth.user.id, params.list)) };
  }

  createLink({ auth, params, body }) {
    if (!isObject(body) || !nonEmptyText(body.request_id)) throw new HttpError(400, 'invalid_request');
    // A list deleted here is shared with nobody: its rows would reach new
    // members as live, and the sharer's own tasks waiting in it would be
    // judged by a stream that no longer holds them.
    const list = this.streams.findRow(auth.user.id, 'list', params.list);
    if (list && list.row.fields.get('deleted_at')?.value != null) throw new HttpError(404, 'not_found');
    const stream = this.ownedStream(auth.user.id, params.list);
    for (const [token, link] of this.links) {
      if (link.listId === params.list && (body.replace_link_id === undefined || link.linkId === body.replace_link_id)) {
        this.links.delete(token);
      }
    }
    const token = randomToken(16);
    const link = { linkId: newId(), listId: params.list, limited: false };
    this.links.set(token, link);
    stream.shared = true;
    this.streams.notify();
    return { status: 200, body: { link_id: link.linkId, url: `bx-test://join/${token}`, limited: false } };
  }

  limitLink({ auth, params, body }) {
    this.ownedStream(auth.user.id, params.list);
    const link = [...this.links.values()].find((l) => l.listId === params.list && l.linkId === params.link);
    if (!link) throw new HttpError(404, 'not_found');
    link.limited = body?.limited === true;
    return { status: 200, body: {} };
  }

  stopSharing({ auth, params }) {
    const stream = this.ownedStream(auth.user.id, params.list);
    for (const [token, link] of this.links) if (link.listId === params.list) this.links.delete(token);
    stream.members.clear();
    this.memberInfo.get(params.list).forEach((_, id) => id !== stream.owner && this.memberInfo.get(params.list).delete(id));
    stream.shared = false;
    stream.accessEpoch = nextEpoch(stream.accessEpoch);
    this.streams.notify();
    return { status: 204 };
  }

  linkFor(token) {
    const link = typeof token === 'string' ? this.links.get(token) : undefined;
    if (!link) throw new HttpError(404, 'invite_unavailable');
    return link;
  }

  preview({ auth, body }) {
    const link = this.linkFor(body?.token);
    const stream = this.streams.streams.get(link.listId);
    const list = stream.rows.get(`list:${link.listId}`);
    const owner = this.accounts.users.get(stream.owner);
    return {
      status: 200,
      body: {
        list_id: link.listId, title: list?.fields.get('title')?.value ?? '', owner_name: owner.email.split('@')[0],
        member_count: 1 + stream.members.size,
        already_member: stream.owner === auth.user.id || stream.members.has(auth.user.id),
      },
    };
  }

  join({ auth, body }) {
    const link = this.linkFor(body?.token);
    const stream = this.streams.streams.get(link.listId);
    const userId = auth.user.id;
    if (stream.owner !== userId && !stream.members.has(userId)) {
      if (link.limited) throw new HttpError(403, 'invite_unavailable');
      stream.members.set(userId, 'editor');
      this.memberInfo.get(link.listId).set(userId, { joinedAt: this.now(), epoch: '1' });
      this.streams.notify();
    }
    return { status: 200, body: { list_id: link.listId } };
  }

  // Every change of a member names the member's own access epoch, and moves it on.
  checkedMember(listId, stream, userId, epoch) {
    if (!stream.members.has(userId)) throw new HttpError(404, 'not_found');
    const info = this.memberInfo.get(listId).get(userId);
    if (epoch !== info.epoch) throw new HttpError(409, 'invalid_epoch');
    info.epoch = nextEpoch(info.epoch);
    return info;
  }

  changeRole({ auth, params, body }) {
    if (!isObject(body) || !ROLES.has(body.role)) throw new HttpError(400, 'invalid_request');
    const stream = this.ownedStream(auth.user.id, params.list);
    this.checkedMember(params.list, stream, params.user, body.access_epoch);
    stream.members.set(params.user, body.role);
    this.streams.notify();
    return { status: 200, body: {} };
  }

  removeMember({ auth, params, headers }) {
    const userId = auth.user.id;
    const leaving = params.user === 'me';
    const stream = leaving ? this.listOf(userId, params.list) : this.ownedStream(userId, params.list);
    if (leaving && (!stream || stream.owner === userId)) throw new HttpError(409, 'owner_cannot_leave');
    const target = leaving ? userId : params.user;
    this.checkedMember(params.list, stream, target, headers['x-access-epoch']);
    stream.members.delete(target);
    this.memberInfo.get(params.list).delete(target);
    stream.accessEpoch = nextEpoch(stream.accessEpoch);
    this.streams.notify();
    return { status: 204 };
  }

  // ---- assistants

  addAgent(userId, agent) {
    const list = this.agents.get(userId) ?? [];
    list.push({ id: newId(), name: 'Agent', verified: false, scopes: ['tasks:read'], tasks_added_30d: 0, ...agent });
    this.agents.set(userId, list);
    return list.at(-1);
  }

  listAgents({ auth }) {
    return { status: 200, body: { agents: this.agents.get(auth.user.id) ?? [], activity_available: true } };
  }

  disconnectAgent({ auth, params, query }) {
    const list = this.agents.get(auth.user.id) ?? [];
    const agent = list.find((a) => a.id === params.agent);
    if (!agent) throw new HttpError(404, 'not_found');
    this.agents.set(auth.user.id, list.filter((a) => a !== agent));
    return { status: 200, body: { revoked: true, deleted: query.get('remove_added') === '1' ? agent.tasks_added_30d : 0 } };
  }

  disconnectAllAgents({ auth }) {
    const revoked = (this.agents.get(auth.user.id) ?? []).length;
    this.agents.set(auth.user.id, []);
    return { status: 200, body: { revoked, deleted: 0 } };
  }
}
