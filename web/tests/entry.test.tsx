// Sign-in, sign-up, the welcome screen and the upload offer, driven through the fake desktop layer.
import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { ImportLocalModal, SignInScreen, WelcomeScreen } from '../src/entry';
import type { View } from '../src/types';
import { deferred, fake, signedOut, view } from './fakeHost';

const flush = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

function fillSignUp(password: string, confirm: string) {
  fireEvent.click(screen.getByRole('tab', { name: 'Create account' }));
  type('Name', 'Ann Lee');
  type('Email', 'ann@example.com');
  type('Password', password);
  type('Confirm password', confirm);
  fireEvent.submit(screen.getByRole('button', { name: 'Create account' }));
}

/** The field is marked bad, described by a message that says so, and has the focus. */
function saysWhatIsWrong(field: HTMLElement, text?: string) {
  expect(field.getAttribute('aria-invalid')).toBe('true');
  const said = document.getElementById(field.getAttribute('aria-describedby') ?? '')?.textContent ?? '';
  if (text !== undefined) expect(said).toBe(text);
  else expect(said).not.toBe('');
  expect(document.activeElement).toBe(field);
}

describe('SignInScreen', () => {
  it.each([
    ['1234567', '1234567', 'Password', 'Use a password with at least 8 characters.'],
    ['12345678', '12345679', 'Confirm password', "The passwords don't match."],
  ])('refuses sign-up with %s / %s and sends nothing', (password, confirm, field, message) => {
    render(<SignInScreen onView={() => {}} />);
    fillSignUp(password, confirm);
    expect(screen.getByRole('alert').textContent).toBe(message);
    saysWhatIsWrong(screen.getByLabelText(field), message);
    expect(fake.calls).toEqual([]);
  });

  it.each([
    ['sign-in, empty', 'Sign in', {}, 'Email'],
    ['sign-in, not an e-mail address', 'Sign in', { Email: 'not-an-email', Password: 'secret' }, 'Email'],
    ['sign-in, no password', 'Sign in', { Email: 'ann@example.com' }, 'Password'],
    ['sign-up, empty', 'Create account', {}, 'Name'],
    ['sign-up, not an e-mail address', 'Create account',
      { Name: 'Ann', Email: 'ann@', Password: '12345678', 'Confirm password': '12345678' }, 'Email'],
  ])('says below the first bad field what is wrong and sends nothing: %s', (_, tab, values, bad) => {
    render(<SignInScreen onView={() => {}} />);
    fireEvent.click(screen.getByRole('tab', { name: tab }));
    for (const [label, value] of Object.entries(values)) type(label, value);
    fireEvent.submit(screen.getByRole('button', { name: tab }));
    saysWhatIsWrong(screen.getByLabelText(bad));
    expect(fake.calls).toEqual([]);
    // Corrected, the field is no longer called bad.
    type(bad, bad === 'Email' ? 'ann@example.com' : 'x');
    expect(screen.getByLabelText(bad).getAttribute('aria-invalid')).toBeNull();
  });

  it('signs up with the values as typed', async () => {
    const onView = vi.fn();
    fake.on('auth_signup', view());
    render(<SignInScreen onView={onView} />);
    fillSignUp('12345678', '12345678');
    await flush();
    expect(fake.sent('auth_signup')[0].args).toEqual({ name: 'Ann Lee', email: 'ann@example.com', password: '12345678' });
    expect(onView).toHaveBeenCalledWith(view());
  });

  it('signs in with a short password, and clears an error but not the e-mail on a tab switch', async () => {
    fake.on('auth_login', () => Promise.reject('Wrong e-mail or password.'));
    fake.on('get_view', signedOut());
    render(<SignInScreen onView={() => {}} />);
    type('Email', 'ann@example.com');
    type('Password', 'abc');
    fireEvent.submit(screen.getByRole('button', { name: 'Sign in' }));
    expect(screen.getByRole('button', { name: 'One moment…' })).toHaveProperty('disabled', true);
    await flush();
    expect(fake.sent('auth_login')[0].args).toEqual({ email: 'ann@example.com', password: 'abc' });
    expect(screen.getByRole('alert').textContent).toBe('Wrong e-mail or password.');
    fireEvent.click(screen.getByRole('tab', { name: 'Create account' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Sign in' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByLabelText('Email')).toHaveProperty('value', 'ann@example.com');
  });

  it('moves on when the sign-in was refused but the backend holds the new session', async () => {
    const onView = vi.fn();
    const signedIn = view();
    fake.on('auth_login', () => Promise.reject("Can't reach cloud.example. Check your internet connection."));
    fake.on('get_view', signedIn);
    render(<SignInScreen onView={onView} />);
    type('Email', 'ann@example.com');
    type('Password', 'secret-pw');
    fireEvent.submit(screen.getByRole('button', { name: 'Sign in' }));
    await flush();
    expect(onView).toHaveBeenCalledWith(signedIn);
  });

  it('opens the password page in the system browser', () => {
    render(<SignInScreen onView={() => {}} />);
    fireEvent.click(screen.getByText('Forgot your password?'));
    expect(fake.opened).toEqual(['https://cloud.example/forgot-password']);
  });
});

describe('WelcomeScreen', () => {
  it.each([
    ['Ann Marie Lee', 'Welcome, Ann'],
    ['Prince', 'Welcome, Prince'],
  ])('greets %s as %s', (name, heading) => {
    render(<WelcomeScreen view={view({ user: { id: 1, email: 'a@b.c', name, is_admin: false } })} setView={() => {}} />);
    expect(screen.getByText(heading)).toBeTruthy();
  });

  it('says that the board needs a name, and sends nothing', () => {
    render(<WelcomeScreen view={view()} setView={() => {}} />);
    type('Board name', '');
    fireEvent.submit(screen.getByRole('button', { name: 'Create board' }));
    saysWhatIsWrong(screen.getByLabelText('Board name'));
    expect(fake.calls).toEqual([]);
  });

  it('offers only organisations the user manages, and creates the board there', async () => {
    const setView = vi.fn();
    fake.on('dispatch', view());
    const orgs = [
      { id: 4, name: 'Viewers', role: 'viewer', member_count: 3 },
      { id: 5, name: 'Acme', role: 'admin', member_count: 3 },
    ];
    render(<WelcomeScreen view={view({ orgs })} setView={setView} />);
    const choice = screen.getByLabelText('Belongs to');
    expect([...choice.querySelectorAll('option')].map((o) => o.textContent)).toEqual(['Just me (private)', 'Acme']);
    fireEvent.change(choice, { target: { value: '5' } });
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.submit(screen.getByRole('button', { name: 'Create board' }));
    await flush();
    expect(fake.sent('dispatch')[0].args).toEqual({
      boardId: null, action: { type: 'create_board', name: 'My board', template: false, org_id: 5 },
    });
    expect(setView).toHaveBeenCalled();
  });

  it('shows no choice for editors and creates a private board; a failure clears busy', async () => {
    fake.on('dispatch', () => Promise.reject("Couldn't create the board."));
    render(<WelcomeScreen view={view({ orgs: [{ id: 4, name: 'Team', role: 'editor', member_count: 2 }] })} setView={() => {}} />);
    expect(screen.queryByLabelText('Belongs to')).toBeNull();
    fireEvent.submit(screen.getByRole('button', { name: 'Create board' }));
    await flush();
    expect((fake.sent('dispatch')[0].args.action as { org_id: unknown }).org_id).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe("Couldn't create the board.");
    expect(screen.getByRole('button', { name: 'Create board' })).toHaveProperty('disabled', false);
  });
});

describe('ImportLocalModal', () => {
  it('keeps the dialog after a failed upload, ignores "Not now" while uploading, and tries again', async () => {
    const setView = vi.fn();
    const upload = deferred<View>();
    const answers = [() => Promise.reject('Some boards couldn\'t be uploaded: Old'), () => upload.promise];
    fake.on('cloud_import_local', () => answers.shift()!());
    fake.on('cloud_skip_import', view({ imported_local: true }));
    render(<ImportLocalModal view={view({ local_boards: 3 })} setView={setView} />);
    expect(screen.getByRole('dialog').textContent).toContain('This PC has 3 boards from before you signed in. Upload them to your account so they sync');
    fireEvent.click(screen.getByRole('button', { name: 'Upload 3 boards' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe("Some boards couldn't be uploaded: Old");
    fireEvent.click(screen.getByRole('button', { name: 'Upload 3 boards' }));
    expect(screen.getByRole('button', { name: 'Uploading…' })).toHaveProperty('disabled', true);
    fireEvent.keyDown(window, { key: 'Escape' });
    await flush();
    expect(fake.sent('cloud_skip_import')).toHaveLength(0);
    upload.resolve(view({ imported_local: true }));
    await flush();
    expect(fake.sent('cloud_import_local')).toHaveLength(2);
    expect(setView).toHaveBeenCalledWith(view({ imported_local: true }));
  });

  it('declines on "Not now"', async () => {
    const setView = vi.fn();
    fake.on('cloud_skip_import', view({ imported_local: true }));
    render(<ImportLocalModal view={view({ local_boards: 1 })} setView={setView} />);
    fireEvent.click(screen.getByRole('button', { name: 'Not now' }));
    await flush();
    expect(setView).toHaveBeenCalledWith(view({ imported_local: true }));
  });
});
