// The JSON shapes the backend answers with (the View and the board records)
// and the edit actions the page sends.
export type Priority = 'none' | 'low' | 'medium' | 'high';
export type SortKey = 'priority' | 'number' | 'due' | 'title' | 'created' | 'progress';
export type SortDir = 'asc' | 'desc';

export interface ListSort { key: SortKey; dir: SortDir }
export interface Member { id: string; name: string; color: string }
export interface Tag { id: string; name: string; color: string }
export interface KindDef { id: string; label: string; section: string; color: string }
export interface CheckItem { id: string; text: string; done: boolean }
export interface Checklist { id: string; title: string; items: CheckItem[] }
export interface Comment { id: string; author_id: string | null; text: string; created_at: string }
export interface Activity { id: string; text: string; at: string; automated: boolean }
export interface Background { kind: 'color' | 'preset' | 'image' | string; value: string }

export interface List {
  id: string;
  name: string;
  archived: boolean;
  color: string | null;
  sort: ListSort | null;
}

export interface Card {
  id: string;
  number: number;
  list_id: string;
  title: string;
  description: string;
  tag_ids: string[];
  member_ids: string[];
  start_date: string | null;
  due_date: string | null;
  priority: Priority;
  kind: string | null;
  completed: boolean;
  completed_at: string | null;
  archived: boolean;
  overdue_fired: boolean;
  checklists: Checklist[];
  comments: Comment[];
  activity: Activity[];
  created_at: string;
}

export interface Rule {
  id: string;
  name: string;
  enabled: boolean;
  trigger: { type: string; [k: string]: unknown };
  conditions: { type: string; [k: string]: unknown }[];
  actions: { type: string; [k: string]: unknown }[];
  run_count: number;
  last_run: string | null;
}

export interface Board {
  id: string;
  name: string;
  key: string;
  color: string;
  members: Member[];
  tags: Tag[];
  lists: List[];
  cards: Card[];
  rules: Rule[];
  next_number: number;
  kinds: KindDef[];
  background: Background | null;
}

export interface User { id: number; email: string; name: string; is_admin: boolean }
export interface Org { id: number; name: string; role: string; member_count: number }

/** The cloud's facts about a board; its name is the board's own (`Board.name`). */
export interface BoardMeta {
  id: string;
  scope: string;
  org_id: number | null;
  org_name: string | null;
  owner_name: string | null;
  role: string;
  version: number;
  updated_at: string;
  updated_by_name: string | null;
}

export interface SyncStatus { state: 'synced' | 'saving' | 'offline' | 'error' | string; message: string | null }

export interface AppState { boards: Board[] }

/** A file of local changes kept aside because it could not be read or applied (View.set_aside). */
export interface SetAsideFile {
  path: string;
  /** The copy of the cloud's boards with the edits waiting to upload, or the boards made before sign-in. */
  kind: 'cloud_cache' | 'local_boards';
  /** Whether edits that had not reached the cloud were in it, as far as what of it reads tells. */
  unsent: 'none' | 'some' | 'unknown';
}

export interface View {
  user: User | null;
  state: AppState;
  meta: Record<string, BoardMeta>;
  orgs: Org[];
  sync: SyncStatus;
  /** Files of local changes that could not be read or applied, kept aside, until the user dismisses the notice. */
  set_aside: SetAsideFile[];
  local_boards: number;
  imported_local: boolean;
  invite_count: number;
  notification_count: number;
}

/**
 * The View's members in their order, as the backend declares them
 * (json::Record<View>, src/main/view.hpp; a backend test compares the two).
 */
export const VIEW_MEMBERS = [
  'user', 'state', 'meta', 'orgs', 'sync', 'set_aside', 'local_boards', 'imported_local', 'invite_count',
  'notification_count',
] as const;

// Fails to compile unless VIEW_MEMBERS names every member of View and nothing else.
type Unlisted = Exclude<keyof View, (typeof VIEW_MEMBERS)[number]> | Exclude<(typeof VIEW_MEMBERS)[number], keyof View>;
export const viewMembersListed: [Unlisted] extends [never] ? true : never = true;

/** One edit, one kind per edit command of the backend, with the members it reads. */
export type Action =
  | { type: 'create_board'; name: string; template: boolean; org_id: number | null }
  | { type: 'rename_board'; name: string }
  | { type: 'set_board_color'; color: string }
  | { type: 'set_board_background'; background: Background | null }
  | { type: 'delete_board' }
  | { type: 'add_member'; name: string; color: string }
  | { type: 'update_member'; member_id: string; name: string; color: string }
  | { type: 'remove_member'; member_id: string }
  | { type: 'add_tag'; name: string; color: string }
  | { type: 'update_tag'; tag_id: string; name: string; color: string }
  | { type: 'delete_tag'; tag_id: string }
  | { type: 'add_list'; name: string }
  | { type: 'rename_list'; list_id: string; name: string }
  | { type: 'set_list_color'; list_id: string; color: string | null }
  | { type: 'set_list_sort'; list_id: string; sort: ListSort | null }
  | { type: 'move_list'; list_id: string; before_id: string | null }
  | { type: 'archive_list'; list_id: string }
  | { type: 'restore_list'; list_id: string }
  | { type: 'delete_list'; list_id: string }
  | { type: 'add_card'; list_id: string; title: string }
  | { type: 'set_title'; card_id: string; title: string }
  | { type: 'set_description'; card_id: string; description: string }
  | { type: 'move_card'; card_id: string; list_id: string; before_id: string | null }
  | { type: 'toggle_tag'; card_id: string; tag_id: string }
  | { type: 'toggle_member'; card_id: string; member_id: string }
  | { type: 'set_dates'; card_id: string; start: string | null; due: string | null }
  | { type: 'set_complete'; card_id: string; done: boolean }
  | { type: 'set_priority'; card_id: string; priority: Priority }
  | { type: 'set_kind'; card_id: string; kind: string | null }
  | { type: 'add_kind'; label: string; section: string; color: string }
  | { type: 'update_kind'; kind_id: string; label: string; section: string; color: string }
  | { type: 'delete_kind'; kind_id: string }
  | { type: 'archive_card'; card_id: string }
  | { type: 'restore_card'; card_id: string }
  | { type: 'delete_card'; card_id: string }
  | { type: 'duplicate_card'; card_id: string }
  | { type: 'add_checklist'; card_id: string; title: string }
  | { type: 'rename_checklist'; card_id: string; checklist_id: string; title: string }
  | { type: 'delete_checklist'; card_id: string; checklist_id: string }
  | { type: 'add_check_item'; card_id: string; checklist_id: string; text: string }
  | { type: 'edit_check_item'; card_id: string; checklist_id: string; item_id: string; text: string }
  | { type: 'toggle_check_item'; card_id: string; checklist_id: string; item_id: string; done: boolean }
  | { type: 'delete_check_item'; card_id: string; checklist_id: string; item_id: string }
  | { type: 'add_comment'; card_id: string; author_id: string | null; author_name: string | null; text: string }
  | { type: 'delete_comment'; card_id: string; comment_id: string }
  | { type: 'save_rule'; rule: Rule }
  | { type: 'delete_rule'; rule_id: string }
  | { type: 'set_rule_enabled'; rule_id: string; enabled: boolean };

export type ActionType = Action['type'];
