import { render, screen } from '@testing-library/react';
import { Suspense } from 'react';
import { deferredView } from './PlaceholderViews';

function Greeting({ name }: { name: string }) {
  return <p>Hello {name}</p>;
}

/** A chunk that arrives when the test says so. */
function chunk() {
  let arrive: () => void = () => undefined;
  let fail: (error: Error) => void = () => undefined;
  const load = vi.fn(
    () =>
      new Promise<typeof Greeting>((resolve, reject) => {
        arrive = () => resolve(Greeting);
        fail = reject;
      }),
  );
  return { load, arrive: () => arrive(), fail: (error: Error) => fail(error) };
}

const shown = (View: ReturnType<typeof deferredView<{ name: string }>>) =>
  render(
    <Suspense fallback={<p>waiting</p>}>
      <View name="Ada" />
    </Suspense>,
  );

describe('deferredView', () => {
  it('asked for before its chunk arrived, waits in the fallback, then shows the view; the chunk is fetched once', async () => {
    const { load, arrive } = chunk();
    const View = deferredView(load);
    shown(View);
    expect(screen.getByText('waiting')).toBeInTheDocument();
    void View.preload();
    arrive();
    expect(await screen.findByText('Hello Ada')).toBeInTheDocument();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('once preloaded, renders in the same pass, without the fallback', async () => {
    const { load, arrive } = chunk();
    const View = deferredView(load);
    const preloaded = View.preload();
    arrive();
    await preloaded;
    shown(View);
    expect(screen.getByText('Hello Ada')).toBeInTheDocument();
    expect(screen.queryByText('waiting')).toBeNull();
  });

  it('after a failed fetch, the next preload fetches again', async () => {
    const first = chunk();
    let attempt = 0;
    const second = chunk();
    const View = deferredView(() => (++attempt === 1 ? first.load() : second.load()));
    const failed = View.preload();
    first.fail(new Error('chunk missing'));
    await expect(failed).rejects.toThrow('chunk missing');
    const retried = View.preload();
    second.arrive();
    await retried;
    expect(attempt).toBe(2);
    shown(View);
    expect(screen.getByText('Hello Ada')).toBeInTheDocument();
  });
});
