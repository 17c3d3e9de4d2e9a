// Every test file runs against the fake desktop layer, installed before the
// page's modules read it.
import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';
import { fake, host } from './fakeHost';

window.__TAVRELLO__ = host;
// jsdom lays nothing out and has no scrolling of elements into view.
if (!Element.prototype.scrollIntoView) Element.prototype.scrollIntoView = function scrollIntoView() {};

afterEach(() => {
  cleanup();
  fake.reset();
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});
