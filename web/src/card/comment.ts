// Sending a comment: the stored text (a "/remind" command turned into its
// line), then the cloud notifications for the reminded and the mentioned
// members, and the one message that tells the user what happened.
import { errorText } from '../bridge';
import { shownTitle } from '../helpers';
import type { Action, Board, Card, Member } from '../types';
import {
  cardLabel, cloudUserId, excerpt, findMentions, isCloudMember, mediumDateTime, parseRemind,
} from './mentions';

export interface NotificationBody {
  board_id: string;
  card_id: string;
  card_label: string;
  kind: 'reminder' | 'mention';
  excerpt: string;
  user_ids: number[];
  remind_in_minutes?: number;
}

export interface CommentDeps {
  /** The store's `act`: true when the backend accepted the edit. */
  act: (action: Action) => Promise<boolean>;
  /** POST "notifications" through the pass-through. */
  post: (body: NotificationBody) => Promise<unknown>;
}

export interface CommentInput {
  /** The composer's text as typed. */
  composer: string;
  board: Board;
  card: Card;
  /** The user's own member record and name. */
  self: Member;
  userName: string;
  now?: Date;
}

/** What became of a comment: whether it was stored, and the message to show, if any. */
export interface CommentOutcome { saved: boolean; message: string | null }

export async function sendComment(deps: CommentDeps, input: CommentInput): Promise<CommentOutcome> {
  const { composer, board, card, self } = input;
  if (composer.trim() === '') return { saved: false, message: null };
  const reminder = parseRemind(composer, board.members, self, input.now);
  if (typeof reminder === 'string') return { saved: false, message: reminder };

  const text = reminder ? reminder.text : composer;
  const saved = await deps.act({
    type: 'add_comment', card_id: card.id, author_id: self.id, author_name: input.userName, text,
  });
  // A refused comment was shown by the store; nobody is told about it.
  if (!saved) return { saved: false, message: null };

  const base = { board_id: board.id, card_id: card.id, card_label: cardLabel(board, card) };
  const noted: string[] = [];
  try {
    if (reminder) {
      const cloud = reminder.targets.filter(isCloudMember);
      if (cloud.length > 0) {
        await deps.post({
          ...base, kind: 'reminder', excerpt: excerpt(reminder.note || card.title),
          user_ids: cloud.map(cloudUserId), remind_in_minutes: reminder.minutes,
        });
      }
      noted.push(`Reminder set for ${mediumDateTime(reminder.at)}`);
    }
    const others = board.members.filter((m) => m.id !== self.id);
    const reminded = new Set(reminder ? reminder.targets.map((t) => t.id) : []);
    const mentioned = findMentions(text, others).filter((m) => isCloudMember(m) && !reminded.has(m.id));
    if (mentioned.length > 0) {
      await deps.post({ ...base, kind: 'mention', excerpt: excerpt(text), user_ids: mentioned.map(cloudUserId) });
      noted.push(`Notified ${mentioned.map((m) => shownTitle(m.name)).join(', ')}`);
    }
  } catch (e) {
    return { saved: true, message: `Comment saved, but the notification couldn't be sent: ${errorText(e)}` };
  }
  return { saved: true, message: noted.length > 0 ? noted.join(' · ') : null };
}
