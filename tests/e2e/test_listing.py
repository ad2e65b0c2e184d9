"""Folder listings, home places and the folder tree's roots, through the real program."""

import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def unshare_works():
    try:
        done = subprocess.run(['unshare', '-m', 'sh', '-c', 'mount -t tmpfs none /mnt'],
                              capture_output=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.returncode == 0


class Folders(unittest.TestCase):
    def setUp(self):
        self.tmp = harness.scratch('listing')
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def make(self, *parts, content=None):
        path = os.path.join(self.tmp, *parts)
        if content is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(content)
        return path

    def run_script(self, script, **kwargs):
        run = harness.run_page(script, **kwargs)
        self.assertFalse(run.timed_out, run.stderr)
        return run.results

    def test_listing_a_folder(self):
        self.make('f', 'Sub')
        for name in ('b.txt', 'a10.txt', 'a9.txt', 'A2.txt', '.gitignore', '.bashrc'):
            self.make('f', name, content='x')
        os.symlink('Sub', os.path.join(self.tmp, 'f', 'link'))
        folder = os.path.join(self.tmp, 'f')
        results = self.run_script(f'''
            await log(await call('list_dir', {{path: {json.dumps(folder)}}}));
            await log(await call('list_dir', {{path: {json.dumps(folder + '/gone')}}}));
            await log(await call('list_dir', {{path: {json.dumps(folder + '/b.txt')}}}));
            const root = await call('list_dir', {{path: '/'}});
            await log({{parent: root.ok.parent, error: root.ok.error}});
            await log(await call('list_dir', {{path: 5}}));
        ''')
        listing, gone, of_file, root, bad = results
        listing = listing['ok']
        self.assertEqual(list(listing), ['path', 'parent', 'entries', 'error'])
        self.assertEqual(listing['path'], folder)
        self.assertEqual(listing['parent'], self.tmp)
        self.assertIsNone(listing['error'])
        self.assertEqual([e['name'] for e in listing['entries']],
                         ['Sub', '.gitignore', 'A2.txt', 'a9.txt', 'a10.txt', 'b.txt', 'link'])
        sub, link = listing['entries'][0], listing['entries'][-1]
        self.assertEqual(list(sub), ['name', 'path', 'dir', 'size', 'modified'])
        self.assertEqual((sub['dir'], sub['size'], sub['path']), (True, 0, folder + '/Sub'))
        self.assertEqual((link['dir'], link['size']), (False, 3))
        self.assertEqual(link['modified'], os.lstat(os.path.join(folder, 'link')).st_mtime_ns // 1000000)

        self.assertEqual(gone['ok'], {'path': folder + '/gone', 'parent': None, 'entries': [],
                                      'error': 'That file is not there any more.'})
        self.assertEqual(of_file['ok']['error'], 'That file could not be read: Not a directory (os error 20)')
        self.assertEqual(root, {'parent': None, 'error': None})
        self.assertEqual(bad, {'err': 'invalid args `path` for command `list_dir`: '
                                      'invalid type: integer `5`, expected a string'})

    def test_a_large_folder(self):
        # Enough entries that the host shares status reads, sorting and writing with its pool; the
        # numbers are created out of order and must come back in natural order.
        folder = self.make('big')
        count = 6000
        for i in range(count):
            number = (i * 7919) % count
            open(os.path.join(folder, f'n{number}' + ('.txt' if number % 2 else '')), 'w').close()
        self.make('big', 'Sub')
        open(os.path.join(os.fsencode(folder), b'z\xe2\x82z'), 'w').close()
        results = self.run_script(f'''
            const listing = await call('list_dir', {{path: {json.dumps(folder)}}});
            const names = listing.ok.entries.map((e) => e.name);
            const expected = ['Sub'];
            for (let i = 0; i < {count}; i++) expected.push('n' + i + (i % 2 ? '.txt' : ''));
            expected.push('z\\uFFFDz');
            await log({{same: JSON.stringify(names) === JSON.stringify(expected), count: names.length,
                        last: listing.ok.entries[names.length - 1].path}});
        ''')
        self.assertEqual(results, [{'same': True, 'count': count + 2, 'last': folder + '/z\uFFFDz'}])

    def test_permission_denied(self):
        folder = self.make('closed')
        self.make('closed', 'x.txt', content='x')
        os.chmod(folder, 0o700)
        os.chmod(self.tmp, 0o755)
        results = self.run_script(f'''
            await log(await call('list_dir', {{path: {json.dumps(folder)}}}));
        ''', user=True)
        self.assertEqual(results[0]['ok']['error'], 'Linux will not let this program read that file.')

    def test_default_folder(self):
        home = self.make('home')
        script = '''
            await log(await call('list_dir', {}));
            await log(await call('list_dir', {path: null}));
            await log(await call('list_dir', {path: ''}));
        '''
        listings = self.run_script(script, env={'HOME': home})
        self.assertEqual([r['ok']['path'] for r in listings], [home] * 3)
        self.make('home', 'Documents')
        listings = self.run_script(script, env={'HOME': home})
        self.assertEqual([r['ok']['path'] for r in listings], [home + '/Documents'] * 3)

        # An empty HOME means paths relative to the working folder.
        cwd = self.make('cwd')
        run = harness.run_page("await log(await call('list_dir', {}));", env={'HOME': ''}, cwd=cwd)
        listing = run.results[0]['ok']
        self.assertEqual((listing['path'], listing['error']), ('', 'That file is not there any more.'))
        self.make('cwd', 'Documents', 'in.txt', content='x')
        listing = self.run_script("await log(await call('list_dir', {}));", env={'HOME': ''}, cwd=cwd)[0]['ok']
        self.assertEqual((listing['path'], listing['error']), ('Documents', None))
        self.assertEqual([e['path'] for e in listing['entries']], ['Documents/in.txt'])

        listing = self.run_script("const l = await call('list_dir', {}); await log(l.ok.path);", env={'HOME': None})
        self.assertEqual(listing, ['/Documents' if os.path.isdir('/Documents') else '/'])

    def test_peek_after_listing(self):
        folder = self.make('p')
        inside = self.make('p', 'in.txt', content='hello')
        deeper = self.make('p', 'sub', 'deep.txt', content='hello')
        results = self.run_script(f'''
            const peek = async (path) => {{
                try {{
                    const reply = frame(await zorvNative.invoke('peek_file', {{path, limit: 4}}));
                    return {{ok: Array.from(new Uint8Array(reply.bytes))}};
                }} catch (e) {{
                    return {{err: String(e)}};
                }}
            }};
            await log(await peek({json.dumps(inside)}));
            await log(await call('list_dir', {{path: {json.dumps(folder)}}}));
            await log(await peek({json.dumps(inside)}));
            await log(await peek({json.dumps(deeper)}));
        ''')
        before, _, after, deep = results
        self.assertEqual(before, {'err': 'That file is not in a folder you have open.'})
        self.assertEqual(after, {'ok': list(b'hell')})
        self.assertEqual(deep, {'err': 'That file is not in a folder you have open.'})

    def test_places(self):
        home = self.make('home')
        self.make('home', 'Pictures')
        self.make('home', 'Desktop')
        results = self.run_script("await log(await call('places', {}));", env={'HOME': home})
        self.assertEqual(results[0]['ok'], [{'label': 'Desktop', 'path': home + '/Desktop'},
                                            {'label': 'Pictures', 'path': home + '/Pictures'},
                                            {'label': 'Home', 'path': home}])

    def test_tree_groups(self):
        home = self.make('home')
        self.make('home', 'Bureau')
        self.make('home', 'Music')
        self.make('home', '.config', 'user-dirs.dirs', content='XDG_DESKTOP_DIR="$HOME/Bureau"\r\n'
                                                              'XDG_DOWNLOAD_DIR="$HOME/"\n')
        results = self.run_script('''
            await log(await call('tree_quick', {}));
            await log(await call('tree_roots', {}));
        ''', env={'HOME': home})
        quick, roots = [r['ok'] for r in results]
        self.assertEqual(quick, roots)
        self.assertEqual([g['group'] for g in roots], ['Places', 'Devices'])
        self.assertEqual(roots[0]['items'], [{'label': 'Home', 'path': home},
                                             {'label': 'Desktop', 'path': home + '/Bureau'},
                                             {'label': 'Music', 'path': home + '/Music'}])
        self.assertEqual(roots[1]['items'][0], {'label': 'Computer', 'path': '/'})

    @unittest.skipUnless(os.geteuid() == 0 and unshare_works(),
                         'needs root and private mount namespaces (unshare -m) to stage device roots')
    def test_device_roots(self):
        # The late folder appears in the background, after the first answer has been cached.
        prefix = ['unshare', '-m', 'sh', '-c',
                  'mount -t tmpfs none /mnt && mount -t tmpfs none /media'
                  ' && mkdir -p /media/ana/usb /mnt/disk /mnt/.dot /media/other'
                  ' && touch /mnt/file && ln -s disk /mnt/link || exit 97\n'
                  '(sleep 15; mkdir /mnt/late) &\n'
                  'exec "$@"', 'sh']
        results = self.run_script('''
            await log(await call('tree_roots', {}));
            let seen = false;
            for (let i = 0; i < 300 && !seen; i++) {
                const mnt = await call('list_dir', {path: '/mnt'});
                seen = mnt.ok.entries.some(e => e.name === 'late');
                if (!seen) await sleep(100);
            }
            await log(seen);
            await log(await call('tree_quick', {}));
            await log(await call('tree_roots', {}));
        ''', env={'HOME': self.tmp, 'USER': 'ana'}, prefix=prefix, timeout=90)
        first, seen, quick, again = results[0]['ok'], results[1], results[2]['ok'], results[3]['ok']
        self.assertTrue(seen, 'the late folder never appeared')
        devices = first[1]['items']
        self.assertEqual(devices[:2], [{'label': 'Computer', 'path': '/'}, {'label': 'usb', 'path': '/media/ana/usb'}])
        mnt = sorted((d['label'], d['path']) for d in devices[2:])
        self.assertEqual(mnt, [('.dot', '/mnt/.dot'), ('disk', '/mnt/disk'), ('link', '/mnt/link')])
        self.assertEqual(quick, first)
        self.assertEqual(again, first)

    @unittest.skipUnless(os.geteuid() == 0 and unshare_works(),
                         'needs root and private mount namespaces (unshare -m) to stage device roots')
    def test_device_roots_without_user(self):
        prefix = ['unshare', '-m', 'sh', '-c',
                  'mount -t tmpfs none /mnt && mount -t tmpfs none /media'
                  ' && mkdir -p /media/ana/usb || exit 97\nexec "$@"', 'sh']
        results = self.run_script("await log(await call('tree_roots', {}));",
                                  env={'HOME': self.tmp, 'USER': None}, prefix=prefix)
        self.assertEqual(results[0]['ok'][1]['items'], [{'label': 'Computer', 'path': '/'},
                                                        {'label': 'ana', 'path': '/media/ana'}])


if __name__ == '__main__':
    unittest.main()
