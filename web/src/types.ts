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

export interface BoardMeta {
  id: string;
  name: string;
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

export interface View {
  user: User | null;
  state: AppState;
  meta: Record<string, BoardMeta>;
  orgs: Org[];
  sync: SyncStatus;
  local_boards: number;
  imported_local: boolean;
  invite_count: number;
  notification_count: number;
}

/** One edit; the backend reads the members each kind needs. */
export type Action =
  | { type: 'create_board'; name: string; template: boolean; org_id: number | null }
  | { type: 'delete_board' }
  | { type: string; [member: string]: unknown };
