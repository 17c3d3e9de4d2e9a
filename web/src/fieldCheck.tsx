// What is wrong with a form, said in the page. The web view still checks
// each field against its own rules (required, an e-mail address's form), but
// it draws no message of its own in this window: a submit would only move the
// focus. So every form of the page checks its fields itself on submit: each
// bad field is marked invalid and described by its message, drawn below it
// (the web view's own text), and the first one takes the focus.
import { useCallback, useId, useState, type FormEvent, type ReactNode } from 'react';

type Control = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

/** A bad field: its message below it, or the id of the text that says what is wrong elsewhere. */
type Problem = { text: string } | { by: string };

const isControl = (el: Element): el is Control =>
  el instanceof HTMLInputElement || el instanceof HTMLSelectElement || el instanceof HTMLTextAreaElement;

export interface FieldCheck {
  /** The form's own props: the web view's check stays silent, the page's runs before `onValid`. */
  form: (onValid: (e: FormEvent<HTMLFormElement>) => void) => {
    noValidate: true;
    onSubmit: (e: FormEvent<HTMLFormElement>) => void;
    onChange: (e: FormEvent<HTMLFormElement>) => void;
  };
  /** A field's props, by its name within the form. */
  field: (name: string) => { name: string; 'aria-invalid'?: true; 'aria-describedby'?: string };
  /** The message below a bad field (nothing while it is fine). */
  message: (name: string) => ReactNode;
  /** Marks `name` bad, said by the element `by` (a form's error line), and gives it the focus. */
  fail: (form: HTMLFormElement | null, name: string, by: string) => void;
  /** Calls every field fine again (the form changed what it asks). */
  clear: () => void;
}

export function useFieldCheck(): FieldCheck {
  const base = useId();
  const [bad, setBad] = useState<ReadonlyMap<string, Problem>>(new Map());
  const messageId = useCallback((name: string) => `${base}-${name}`, [base]);

  const focusField = (form: HTMLFormElement | null, name: string) => {
    const el = form?.elements.namedItem(name);
    if (el instanceof HTMLElement) el.focus();
  };

  const form: FieldCheck['form'] = (onValid) => ({
    noValidate: true,
    onSubmit: (e) => {
      const found = new Map<string, Problem>();
      let first: Control | null = null;
      for (const el of Array.from(e.currentTarget.elements)) {
        if (!isControl(el) || !el.willValidate || el.validity.valid || el.name === '') continue;
        found.set(el.name, { text: el.validationMessage });
        first ??= el;
      }
      setBad(found);
      if (first) {
        e.preventDefault();
        first.focus();
        return;
      }
      onValid(e);
    },
    // A field being corrected is no longer called bad.
    onChange: (e) => {
      const target = e.target as Element;
      if (!isControl(target) || !bad.has(target.name)) return;
      setBad((now) => {
        const next = new Map(now);
        next.delete(target.name);
        return next;
      });
    },
  });

  const field: FieldCheck['field'] = (name) => {
    const problem = bad.get(name);
    if (!problem) return { name };
    return { name, 'aria-invalid': true, 'aria-describedby': 'by' in problem ? problem.by : messageId(name) };
  };

  const message: FieldCheck['message'] = (name) => {
    const problem = bad.get(name);
    if (!problem || !('text' in problem)) return null;
    return <div className="field-error" id={messageId(name)}>{problem.text}</div>;
  };

  const fail: FieldCheck['fail'] = (formEl, name, by) => {
    setBad(new Map([[name, { by }]]));
    focusField(formEl, name);
  };

  const clear = useCallback(() => setBad(new Map()), []);

  return { form, field, message, fail, clear };
}
