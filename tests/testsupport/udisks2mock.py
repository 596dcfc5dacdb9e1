'''A small udisks2 for the tests, as a python3-dbusmock template.

Run on a private system bus:
    python3 -m dbusmock --system --template udisks2mock.py -p '<JSON parameters>'

Parameters:
  "calls":   file that receives one JSON line per call of Mount, Unmount or
             PowerOff: {"method", "object", "options"}
  "volumes": list of {"device": "/dev/sdz1", "entry": <bus entry>,
             "mountDir": <folder>, "idType": "vfat", "canPowerOff": true}
             each a block object /org/freedesktop/UDisks2/block_devices/<name>
             with its drive /org/freedesktop/UDisks2/drives/zo_sim_<n>
  "errors":  {"Mount"|"Unmount"|"PowerOff": [error name, message]}: the
             method answers with that error
  "delays":  {"PowerOff": seconds}: the method waits that long before it
             acts (and answers)
A Mount error named ...AlreadyMounted is answered as udisksd does when
someone else mounted the volume just before: the volume is mounted (and
listed in MountPoints), and the answer is the error. A volume with
"noDrive": true has no drive object (its Drive is "/"), as a loop device.

Mount replaces the bus entry (a regular file naming the device: a volume
that is attached but not mounted on the simulated USB bus) in one rename by
a symbolic link to mountDir and answers mountDir; Unmount puts the file back;
PowerOff removes the entry (the device leaves the bus).
'''

import json
import os
import time

import dbus
from dbusmock import mockobject

SYSTEM_BUS = True
BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
IS_OBJECT_MANAGER = True

BLOCK = 'org.freedesktop.UDisks2.Block'
FILESYSTEM = 'org.freedesktop.UDisks2.Filesystem'
DRIVE = 'org.freedesktop.UDisks2.Drive'


def _plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, dbus.String):
        return str(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64)):
        return int(value)
    return repr(value)


def _record(state, method, path, options):
    entry = {'method': method, 'object': path, 'options': {str(k): _plain(v) for k, v in options.items()}}
    with open(state['calls'], 'a', encoding='utf-8') as f:
        f.write(json.dumps(entry, sort_keys=True) + '\n')
    error = state['errors'].get(method)
    if error:
        raise dbus.exceptions.DBusException(error[1], name=error[0])


def _swap(volume, make):
    '''Replaces the bus entry in one rename by what make(path) creates (made
    beside mountDir, which must be on the bus's file system).'''
    entry = volume['entry']
    scratch = volume['mountDir'].rstrip('/') + '.swap'
    if os.path.lexists(scratch):
        os.remove(scratch)
    make(scratch)
    os.replace(scratch, entry)


def _byte_string(text):
    return dbus.Array([dbus.Byte(b) for b in text.encode() + b'\0'], signature='y')


def load(mock, parameters):
    state = {'calls': parameters['calls'], 'errors': parameters.get('errors', {}),
             'delays': parameters.get('delays', {})}
    for index, volume in enumerate(parameters.get('volumes', [])):
        name = os.path.basename(volume['device'])
        block_path = '/org/freedesktop/UDisks2/block_devices/' + name
        drive_path = '/org/freedesktop/UDisks2/drives/zo_sim_%d' % index

        no_drive = volume.get('noDrive', False)
        if not no_drive:
            mock.AddObject(drive_path, DRIVE, {'CanPowerOff': dbus.Boolean(volume.get('canPowerOff', True))}, [])
            drive = mockobject.objects[drive_path]

        mock.AddObject(block_path, BLOCK, {
            'Device': _byte_string(volume['device']),
            'IdType': dbus.String(volume.get('idType', 'vfat')),
            'IdUsage': dbus.String('filesystem'),
            'Drive': dbus.ObjectPath('/' if no_drive else drive_path),
        }, [])
        block = mockobject.objects[block_path]
        block.AddProperties(FILESYSTEM, {'MountPoints': dbus.Array([], signature='ay')})

        def mount(obj, options, volume=volume, block_path=block_path):
            already = state['errors'].get('Mount', [''])[0].endswith('.AlreadyMounted')
            if not already:
                _record(state, 'Mount', block_path, options)
            os.makedirs(volume['mountDir'], exist_ok=True)
            _swap(volume, lambda p: os.symlink(volume['mountDir'], p))
            obj.props[FILESYSTEM]['MountPoints'] = dbus.Array([_byte_string(volume['mountDir'])], signature='ay')
            if already:
                _record(state, 'Mount', block_path, options)
            return volume['mountDir']

        def write_entry(path, device):
            with open(path, 'w', encoding='utf-8') as f:
                f.write(device + '\n')

        def unmount(obj, options, volume=volume, block_path=block_path):
            _record(state, 'Unmount', block_path, options)
            _swap(volume, lambda p: write_entry(p, volume['device']))
            obj.props[FILESYSTEM]['MountPoints'] = dbus.Array([], signature='ay')

        def power_off(obj, options, volume=volume, drive_path=drive_path):
            _record(state, 'PowerOff', drive_path, options)
            time.sleep(state['delays'].get('PowerOff', 0))
            if os.path.lexists(volume['entry']):
                os.remove(volume['entry'])

        block.AddMethod(FILESYSTEM, 'Mount', 'a{sv}', 's', mount)
        block.AddMethod(FILESYSTEM, 'Unmount', 'a{sv}', '', unmount)
        if not no_drive:
            drive.AddMethod(DRIVE, 'PowerOff', 'a{sv}', '', power_off)
