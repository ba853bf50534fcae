#pragma once

#include "model/device.h"
#include "model/module.h"

#include <QList>

class Channel;

// One board in one of the module's six slots. Its kind fixes which channels it carries; they
// are created with the board and numbered from the module's running counters.
class Submodule : public Device
{
public:
    Submodule(int type, Module* module);

    QList<Channel*> channels() const { return m_channels; }
    int submoduleType() const { return m_type; }

    // Numbers the channels next after those counted in m (a module's boards in slot order) and
    // counts this board's channels in.
    void renumber(Module::Counters& m);

    // Each entry of the file's channel list goes to the channel its kind (TYPE_CHANNEL) and its
    // number on the board (NUMBER) name, wherever it stands in the list; an entry that names
    // no channel, or one another entry names too, is not applied and is reported.
    void fromJson(const QJsonObject& object) override;
    void readFromTables(ModuleTables tables) override;
    ModuleTables writeToTables(ModuleTables tables) override;
    QJsonObject toJson() override;
    int compare(Device* other) override;

    // "Субмодуль AI (слот B)".
    QString place() const override;

protected:
    // Run by each kind's constructor, after raiseModuleCounters().
    virtual void createChannels();
    // The resistance-thermometer boards' builder: countAI temperature inputs.
    void createTemperatureInputs();
    // Adds this kind's counts to the module's counters, before its channels are numbered.
    void raiseModuleCounters();
    // Adds this board's channels, kind by kind.
    void addCounts(Module::Counters& m) const;

    int countAI = 0;
    int countAO = 0;
    int countDI = 0;
    int countDO = 0;
    int countCounterDI = 0;
    int countCounterDI6 = 0;
    int countPWM = 0;

private:
    Module::Counters& moduleCounters();
    // The channel a file entry names, or null after a warning naming the entry (which, from 1).
    // Entries without kind and number (discrete outputs as files held them before they carried
    // their numbers) take the board's outputs in turn, counted in nextOutput.
    Channel* channelOf(const QJsonObject& entry, int which, int& nextOutput);
    void appendChannel(Channel* channel, int number);

    Module* m_module = nullptr;
    // Numbers channels from 0 when the board has no module.
    Module::Counters m_detachedCounters;
    int m_type = 0;
    QList<Channel*> m_channels;
};
