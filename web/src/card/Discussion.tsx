// The card's discussion: the comments with their composer, and the activity log.
import { memo, useMemo, useState } from 'react';
import { apiCall, isPartial } from '../bridge';
import { TITLE_SHOWN, classNames, findById, shownTitle, timeAgo } from '../helpers';
import { Icon } from '../icons';
import { MarkdownView } from '../markdown';
import { useStore } from '../store';
import type { Activity, Board, Card, Comment, Member } from '../types';
import { Avatar } from '../ui';
import { sendComment } from './comment';
import { MentionTextarea } from './MentionTextarea';
import { mentionNames, parseRemind, remindHint, selfMember } from './mentions';
import { CardSection } from './parts';
import { WindowedRows } from './WindowedRows';

const commentId = (c: Comment) => c.id;
const activityId = (a: Activity) => a.id;
// Rows' heights with the gap after them, until one is drawn.
const COMMENT_ESTIMATE = 96;
const ACTIVITY_ESTIMATE = 30;

const COMPOSER_PLACEHOLDER = 'Write a comment… @ to mention someone, /remind me in 3 days';

export const Discussion = memo(function Discussion({ card, board }: { card: Card; board: Board }) {
  const [tab, setTab] = useState<'comments' | 'activity'>('comments');
  const tabs = (
    <div className="tabs">
      <button type="button" className={classNames(tab === 'comments' && 'on')} onClick={() => setTab('comments')}>
        Comments · {card.comments.length}
      </button>
      <button type="button" className={classNames(tab === 'activity' && 'on')} onClick={() => setTab('activity')}>
        Activity
      </button>
    </div>
  );
  return (
    <CardSection icon="comment" title="Discussion" right={tabs}>
      {tab === 'comments'
        ? <Comments card={card} board={board} />
        : <ActivityLog activity={card.activity} coming={isPartial(board)} />}
    </CardSection>
  );
});

// One object for "nobody", so the memos below keep their value between renders.
const NO_USER = { id: 0, name: '' };

function Comments({ card, board }: { card: Card; board: Board }) {
  const { view, act, notify } = useStore();
  const user = view.user ?? NO_USER;
  const self = useMemo(() => selfMember(board, user), [board, user]);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const reminder = useMemo(() => parseRemind(text, board.members, self), [text, board.members, self]);
  const hint = reminder === null ? null : remindHint(reminder, self);
  // Highlighted as names of a shown length: a long one in its shown form, the
  // one a mention inserts (a pattern made of a name of tens of kilobytes
  // cannot even be compiled).
  const names = useMemo(() => mentionNames(board.members, TITLE_SHOWN), [board.members]);
  const newestFirst = useMemo(() => [...card.comments].reverse(), [card.comments]);

  const submit = async () => {
    if (busy || text.trim() === '') return;
    const sent = text;
    setBusy(true);
    try {
      const outcome = await sendComment(
        { act, post: (body) => apiCall('POST', 'notifications', body) },
        { composer: sent, board, card, self, userName: user.name },
      );
      // Only a stored comment leaves the composer; a refused one stays to be sent again.
      if (outcome.saved) setText((now) => (now === sent ? '' : now));
      if (outcome.message) notify(outcome.message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <div className="composer-row">
        <Avatar member={self} size={32} title={`Commenting as ${shownTitle(user.name)}`} />
        <div className="comment-box">
          <MentionTextarea
            value={text}
            onChange={setText}
            members={board.members}
            onSubmit={submit}
            placeholder={COMPOSER_PLACEHOLDER}
          />
          {hint && (
            <div className={classNames('remind-hint', hint.bad && 'bad')}>
              <Icon name="clock" size={13} />
              <span>{hint.text}</span>
            </div>
          )}
          {text.trim() !== '' && (
            <div className="row gap">
              <button type="button" className="btn sm primary" disabled={busy} onClick={submit}>Comment</button>
              <span className="hint">Ctrl+Enter</span>
            </div>
          )}
        </div>
      </div>
      <WindowedRows
        className="comments"
        items={newestFirst}
        idOf={commentId}
        estimate={COMMENT_ESTIMATE}
        row={(c) => (
          <CommentRow comment={c} members={board.members} names={names}
            onDelete={() => act({ type: 'delete_comment', card_id: card.id, comment_id: c.id })} />
        )}
      />
    </>
  );
}

function authorName(comment: Comment, author: Member | null): string {
  if (author) return shownTitle(author.name);
  return comment.author_id ? 'Former member' : 'Automation';
}

function CommentRow({ comment, members, names, onDelete }: {
  comment: Comment; members: Member[]; names: string[]; onDelete: () => void;
}) {
  const author = findById(members, comment.author_id);
  const name = authorName(comment, author);
  return (
    <div className="comment">
      <Avatar member={author} size={32} title={name} />
      <div className="grow">
        <div className="comment-head">
          <b>{name}</b>
          <span className="when">{timeAgo(comment.created_at)}</span>
          <button type="button" className="link-btn del" onClick={onDelete}>Delete</button>
        </div>
        <MarkdownView text={comment.text} className="comment-body" mentions={names} />
      </div>
    </div>
  );
}

// `coming`: the board has come without its cards' activity, which follows.
function ActivityLog({ activity, coming }: { activity: Activity[]; coming: boolean }) {
  const newestFirst = useMemo(() => [...activity].reverse(), [activity]);
  if (coming) return <div className="empty-sm">…</div>;
  if (newestFirst.length === 0) return <div className="empty-sm">No activity yet.</div>;
  return (
    <WindowedRows
      className="activity-log"
      items={newestFirst}
      idOf={activityId}
      estimate={ACTIVITY_ESTIMATE}
      row={(a) => (
        <div className={classNames('activity', a.automated && 'auto')}>
          <span className="activity-dot">{a.automated && <Icon name="bolt" size={10} />}</span>
          <span className="txt">{shownTitle(a.text)}</span>
          <span className="when">{timeAgo(a.at)}</span>
        </div>
      )}
    />
  );
}
